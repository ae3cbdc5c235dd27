/*
 * Backs a dialog that adds offline downloads from a torrent file on the device, a local torrent
 * file or a typed link. The three ways share the flag m_busy: it is set before the first
 * asynchronous call, stays set through a file read or upload and the add that follows, and is
 * cleared in outcome() or where an earlier step fails. A successful add does not close the dialog
 * at once: outcome() emits addSucceeded, and closeRequested follows only when noticeEnded() is
 * called. Completions hold a QPointer to the view model, so one that arrives after its destruction
 * does nothing.
 */
#include "ui/model/offline/AddOfflineViewModel.h"

#include "common/LogHelpers.h"
#include "ui/model/Toasts.h"
#include "ui/model/commands/CommandPorts.h"
#include "ui/model/offline/OfflineTaskRules.h"

#include <QFile>
#include <QFileInfo>

using OfflineTaskRules::LinkRoute;

// The order is fixed by didSelectSegment, which takes index 0 as the torrent tab and any other
// index as the link tab.
const QStringList AddOfflineViewModel::kSegmentTitles{QStringLiteral("种子下载"), QStringLiteral("链接下载")};

AddOfflineViewModel::AddOfflineViewModel(offline::OfflineServices services, QObject *parent)
    : QObject(parent), m_services(services) {}

void AddOfflineViewModel::appear() {
  emit linkCleared();
  loadBTFileList();
}

void AddOfflineViewModel::didSelectSegment(int index) {
  m_isBtLinkType = index == 0;
  emit tabChanged();
  if (m_isBtLinkType) loadBTFileList();
}

// A failed listing keeps the previous rows, yet torrentsReloaded is emitted either way. Entries
// without a full path are left out, which is what lets okClicked dereference fullName without a
// check.
void AddOfflineViewModel::loadBTFileList() {
  if (!m_services.files) return;
  QPointer<AddOfflineViewModel> self(this);
  m_services.files->listTorrentFiles(
      [self](std::optional<QList<FileAttributeInfoPtr>> files, const QString &) {
        if (!self) return;
        if (files) {
          self->m_contentArray.clear();
          for (const FileAttributeInfoPtr &f : *files)
            if (f && f->fullName && !f->fullName->isEmpty()) self->m_contentArray.append(f);
        }
        emit self->torrentsReloaded();
      });
}

void AddOfflineViewModel::okClicked(int selectedRow, const QString &linkText) {
  if (!m_isBtLinkType) return addLinkTask(linkText);
  // A row of -1 (nothing selected) or one past the end of a list that has since shrunk is ignored
  // without a toast.
  if (m_busy || selectedRow < 0 || selectedRow >= m_contentArray.size() || !m_services.files) return;
  const FileAttributeInfoPtr file = m_contentArray.at(selectedRow);
  // Without a fileName the last part of the path serves: "/a/b.torrent" gives "b.torrent".
  const QString name = file->fileName.value_or(QFileInfo(*file->fullName).fileName());
  m_busy = true;
  QPointer<AddOfflineViewModel> self(this);
  m_services.files->readDeviceFile(*file->fullName, offline::kMaxTorrentBytes,
                                   [self, name](std::optional<QByteArray> bytes, const QString &) {
                                     if (!self) return;
                                     if (!bytes) {
                                       self->m_busy = false;
                                       return self->toast(kAddFailed);
                                     }
                                     // m_busy stays set here; outcome() clears it once the add is
                                     // answered.
                                     self->addTorrentBytes(*bytes, name);
                                   });
}

void AddOfflineViewModel::addLinkTask(const QString &linkText) {
  if (m_busy || !m_services.downloads) return;
  const OfflineTaskRules::RoutedLink routed = OfflineTaskRules::routeLink(linkText);
  // Refused links leave before m_busy is set, so the Refused case in the switch below only
  // completes the enum.
  if (routed.route == LinkRoute::Refused) return toast(kEmptyLink);
  m_busy = true;
  QPointer<AddOfflineViewModel> self(this);
  offline::Done done = [self](bool ok, const QString &text) {
    if (self) self->outcome(ok, text, true);
  };
  switch (routed.route) {
    case LinkRoute::Torrent:
      return m_services.downloads->addTorrentLink(routed.link, std::move(done));
    case LinkRoute::Uri:
      return m_services.downloads->addUri(routed.link, std::move(done));
    case LinkRoute::DeviceMetalink:
      if (!m_services.files) {
        // No request was started, so no completion would clear the flag; left set, it would block
        // every later add.
        m_busy = false;
        return toast(kMetalinkFailed);
      }
      return m_services.files->readDeviceFile(
          routed.link, offline::kMaxTorrentBytes,
          [self, done = std::move(done)](std::optional<QByteArray> bytes, const QString &) {
            if (!self) return;
            if (!bytes) {
              self->m_busy = false;
              return self->toast(kMetalinkFailed);
            }
            // The metalink's bytes are passed on as Base64 text, and the add ends in the same done
            // as the other link routes.
            self->m_services.downloads->addMetalink(bytes->toBase64(), done);
          });
    case LinkRoute::Refused:
      return;
  }
}

void AddOfflineViewModel::addLocalTBFile() {
  if (!m_services.picker || m_busy) return;
  QPointer<AddOfflineViewModel> self(this);
  // uploadTorrentFile tests m_busy again, since another add may have begun while the picker was
  // open.
  m_services.picker->pickLocalItems(m_anchor, [self](QStringList paths) {
    // The picker offers several items at once; the dialog takes one file.
    if (self && !paths.isEmpty()) self->uploadTorrentFile(paths.first());
  });
}

void AddOfflineViewModel::uploadTorrentFile(const QString &localPath) {
  if (m_busy || !m_services.files) return;
  if (!OfflineTaskRules::isTorrentName(localPath)) return toast(kNotTorrent);
  const QFileInfo info(localPath);
  if (!info.isFile()) return toast(kAddFailed);
  // Refuses by the reported size first, so an oversized file is not even opened.
  if (info.size() > offline::kMaxTorrentBytes) return toast(kTooLarge);
  QFile file(localPath);
  if (!file.open(QIODevice::ReadOnly)) return toast(kAddFailed);
  // Read no more than the limit, whatever the file grew to since.
  const QByteArray bytes = file.read(offline::kMaxTorrentBytes + 1);
  // The one extra byte requested tells a full file from an oversized one: with a limit of 10, a
  // read of 10 passes and a read of 11 is refused.
  if (bytes.size() > offline::kMaxTorrentBytes) return toast(kTooLarge);

  m_busy = true;
  if (m_services.toasts && m_anchor) {
    m_services.toasts->showSpinner(m_anchor);
    m_spinner = true;
  }
  const QString name = info.fileName();
  QPointer<AddOfflineViewModel> self(this);
  m_services.files->uploadTorrent(bytes, name,
                                  [self, bytes, name](std::optional<QString> path, const QString &) {
                                    if (!self) return;
                                    if (!path) {
                                      self->m_busy = false;
                                      return self->toast(kAddFailed);
                                    }
                                    // The returned path only signals success; the add uses the
                                    // bytes already in memory.
                                    self->addTorrentBytes(bytes, name);
                                  });
}

void AddOfflineViewModel::addTorrentBytes(const QByteArray &bytes, const QString &name) {
  QPointer<AddOfflineViewModel> self(this);
  m_services.downloads->addTorrentFile(bytes, name, [self](bool ok, const QString &text) {
    if (self) self->outcome(ok, text, false);
  });
}

// link tells whether the task came from the link tab, so that noticeEnded() clears the link field
// only then. A failure leaves the dialog open for another try.
void AddOfflineViewModel::outcome(bool ok, const QString &text, bool link) {
  m_busy = false;
  if (!ok) return toast(text);
  hideSpinner();
  m_linkAdded = link;
  emit addSucceeded(kSuccessNotice);
}

void AddOfflineViewModel::noticeEnded() {
  printLog(kSuccessNotice);
  if (m_linkAdded) emit linkCleared();
  m_linkAdded = false;
  emit closeRequested();
}

void AddOfflineViewModel::hideSpinner() {
  // m_spinner limits the hide to a spinner this view model showed itself.
  if (!m_spinner || !m_services.toasts) return;
  m_spinner = false;
  m_services.toasts->hide(nullptr);
}

void AddOfflineViewModel::toast(const QString &text) {
  // Comes before the text check, so a failure with an empty message still removes the spinner.
  hideSpinner();
  if (m_services.toasts && m_anchor && !text.isEmpty()) m_services.toasts->makeToast(m_anchor, text);
}
