/*
 * Fetches a local copy of a document and asks the widget, by signal, to show it as HTML, as a
 * plain local file or as an online editor page. loadDoc and loadData each take a new number from
 * m_request, and their later callbacks compare against it, so starting a preview or an edit
 * cancels the effect of the one under way. What the window displays is gathered in m_look; the web
 * view's navigation reports change it too, and changed() tells the widget to read it again.
 */
#include "ui/model/media/WPSOnlineViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Executor.h"
#include "ui/model/Toasts.h"
#include "ui/model/media/MediaRules.h"
#include "utils/TextDecoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Removes what is at a local path; a link is removed, never followed.
void removeLocal(const QString &path) {
  const QFileInfo info(path);
  // isDir() follows a link, so a link to a folder needs the second test to lose only the link. A
  // dangling link fails exists(), hence the extra isSymLink() below.
  if (info.isDir() && !info.isSymLink())
    QDir(path).removeRecursively();
  else if (info.exists() || info.isSymLink())
    QFile::remove(path);
}

}  // namespace

WPSOnlineViewModel::WPSOnlineViewModel(DocumentServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void WPSOnlineViewModel::loadFileWithFile(const FileAttributeInfoPtr &file) {
  // A null file becomes an empty record, because the other methods dereference m_file unchecked.
  m_file = file ? file : std::make_shared<FileAttributeInfo>();
  m_look.errorShown = false;
  m_look.title = m_file->fileName.value_or(QString());
  m_look.webShown = false;
  m_isEdit = false;
  m_look.editTitle = kEditTitle;
  emit changed();
  loadDoc();
}

std::optional<QString> WPSOnlineViewModel::localPath() const {
  const QString folder = m_services.documents ? m_services.documents->tempFolder() : QString();
  return MediaRules::localCopyPath(folder, m_file->fileName.value_or(QString()));
}

void WPSOnlineViewModel::downloadCopy(std::function<void(QString, std::optional<QByteArray>)> done) {
  const std::optional<QString> path = localPath();
  const std::optional<QString> address =
      m_services.files ? m_services.files->fileAddress(m_file->fullName.value_or(QString())) : std::nullopt;
  // Here done runs before downloadCopy returns, so callers set up their state, such as the
  // spinner, before the call.
  if (!path || !address || !m_services.documents) {
    printLog(QStringLiteral("document: no local copy of %1").arg(m_file->fullName.value_or(QString())));
    done(QString(), std::nullopt);
    return;
  }
  // The old copy goes before the download, so after a failure no earlier content is left at the
  // path.
  removeLocal(*path);
  m_services.documents->download(*address, *path, [path = *path, done](std::optional<QByteArray> content) {
    done(path, std::move(content));
  });
}

void WPSOnlineViewModel::setLoading(bool loading) {
  if (m_look.loading == loading) return;
  m_look.loading = loading;
  emit changed();
}

void WPSOnlineViewModel::loadFailed() {
  setLoading(false);
  toastFailure();
}

void WPSOnlineViewModel::loadDoc() {
  // Example: this load takes 1 and an edit then takes 2; when the copy for 1 arrives, 1 != 2 and
  // it is dropped.
  const quint64 request = ++m_request;
  // The copy comes first and the web view starts its processes on its first
  // page: the spinner turns from now on, not only once the page loads.
  setLoading(true);
  QPointer<WPSOnlineViewModel> guard(this);
  downloadCopy([guard, request](const QString &path, std::optional<QByteArray> content) {
    if (!guard || guard->m_request != request) return;
    if (!content) {
      guard->loadFailed();
      return;
    }
    guard->preview(path, *content, request);
  });
}

void WPSOnlineViewModel::preview(const QString &path, const QByteArray &content, quint64 request) {
  if (!MediaRules::isTextName(QFileInfo(path).fileName()) || !m_services.executor) {
    // The spinner keeps turning here; navigationFinished or navigationFailed stops it.
    emit showLocalFile(path);
    return;
  }
  QPointer<WPSOnlineViewModel> guard(this);
  IExecutor *executor = m_services.executor;
  // The guard is only carried through the pool and tested back on the main thread. The executor is
  // captured as a bare pointer, so it must outlive the job.
  executor->postBackground([executor, guard, request, path, content] {
    std::optional<QString> text = TextDecoding::decode(content);
    std::optional<QString> html = text ? std::optional<QString>(MediaRules::textToHtml(*text)) : std::nullopt;
    executor->postMain(nullptr, [guard, request, path, html = std::move(html)] {
      if (!guard || guard->m_request != request) return;
      if (html)
        emit guard->showHtml(*html);
      else
        emit guard->showLocalFile(path);
    });
  });
}

void WPSOnlineViewModel::tapOpen() {
  QPointer<WPSOnlineViewModel> guard(this);
  // No request number is taken, so opening neither cancels a running preview nor is cancelled by a
  // newer one.
  downloadCopy([guard](const QString &path, std::optional<QByteArray> content) {
    // Nothing arrived: nothing opens and nothing is said.
    if (!guard || !content) return;
    if (!guard->m_services.opener || !guard->m_services.opener->openLocalFile(path)) guard->toastFailure();
  });
}

void WPSOnlineViewModel::tapOnlineEdit() {
  if (m_isEdit) {
    // The new request number also drops an editor address still on its way.
    loadDoc();
    m_isEdit = false;
    m_look.editTitle = kEditTitle;
    emit changed();
    return;
  }
  if (m_services.documents && m_services.documents->tipSetting()) {
    QPointer<WPSOnlineViewModel> guard(this);
    if (m_services.tips)
      m_services.tips->showTip(m_container, [guard] {
        if (guard) guard->startEditing();
      });
    return;
  }
  startEditing();
}

void WPSOnlineViewModel::startEditing() {
  // The mode changes without waiting for the address, so the next tap returns to the preview even
  // while the editor loads.
  loadData();
  m_isEdit = true;
  m_look.editTitle = kLeaveEditTitle;
  emit changed();
}

void WPSOnlineViewModel::loadData() {
  if (!m_services.documents) return;
  const quint64 request = ++m_request;
  setLoading(true);
  QPointer<WPSOnlineViewModel> guard(this);
  // Both nested callbacks use this test, since a newer request can start during either round trip.
  const auto current = [guard, request] { return guard && guard->m_request == request; };
  m_services.documents->fileDetails(
      m_file->fullName.value_or(QString()), [guard, current](std::optional<QJsonValue> data, QString) {
        if (!current()) return;
        if (!data) {
          guard->loadFailed();
          return;
        }
        const QJsonArray entries = data->toArray();
        if (!data->isArray() || entries.size() != 1) return guard->setLoading(false);
        const QJsonValue id = entries.first().toObject().value(QStringLiteral("id"));
        // toInteger() gives 0 for a fraction: 7.5 is compared with 0 and refused, while 7 equals 7
        // and passes.
        if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger())) {
          guard->loadFailed();
          return;
        }
        guard->m_services.documents->editorAddress(
            id, [guard, current](std::optional<QJsonValue> reply, QString) {
              if (!current()) return;
              // The reply's "token" is not handed to the editor page.
              const std::optional<QUrl> address =
                  reply ? MediaRules::editorAddress(reply->toObject().value(QStringLiteral("url")).toString())
                        : std::nullopt;
              if (!address) {
                guard->loadFailed();
                return;
              }
              emit guard->showEditor(*address);
            });
      });
}

void WPSOnlineViewModel::navigationStarted() {
  m_look.webShown = false;
  m_look.loading = true;
  emit changed();
}

void WPSOnlineViewModel::navigationFinished() {
  m_look.errorShown = false;
  m_look.webShown = true;
  m_look.loading = false;
  emit changed();
}

void WPSOnlineViewModel::navigationFailed(bool interrupted) {
  m_look.webShown = false;
  m_look.loading = false;
  // Other failures hide the page and stop the spinner without the error label.
  m_look.errorShown = interrupted;
  emit changed();
}

void WPSOnlineViewModel::toastFailure() {
  if (m_services.toasts) m_services.toasts->makeToast(m_container, kOpenFailed);
}

QString FileWPSPopModel::tipImage() const {
  return m_isTip ? QStringLiteral("icon_selct_date_n_s") : QStringLiteral("icon_selct_date_s");
}

void FileWPSPopModel::tapTip() {
  // The flag is the reverse of the tick: the first click turns true into false and stores false.
  m_isTip = !m_isTip;
  if (m_documents) m_documents->setTipSetting(m_isTip);
}
