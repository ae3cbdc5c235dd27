/*
 * Carries out the user's file commands on the space last given to setSpace, sending the effects
 * through the service ports. Downloads turn the device name into a checked local path and then go
 * to the transfer queue, or to a folder walk. Uploads are prepared on a background thread and
 * handed over on the main thread, one picked path at a time. Delete, move, copy and new folder go
 * through a ToolbarManager, which reaches the space by way of the delegate. Callbacks that use the
 * commands later hold a QPointer, so an answer after their destruction does nothing.
 */
#include "ui/model/commands/FileCommands.h"

#include "common/LogHelpers.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Executor.h"
#include "ui/model/commands/DownloadPaths.h"
#include "ui/model/commands/FolderDownloadWalk.h"
#include "ui/model/commands/OpenByType.h"
#include "ui/model/commands/UploadPreparation.h"
#include "ui/model/space/PrivateSpaceViewModel.h"
#include "utils/FileUtils.h"

#include <QDateTime>

namespace {

const QString kFolderType = QStringLiteral("dir");
const QString kQueuedDownload = QStringLiteral("已加入下载队列");
const QString kQueuedUpload = QStringLiteral("已加入上传队列");

}  // namespace

// The space as the kit's dialogs see it: its view carries the sheets,
// spinners and toasts, and its reload follows a change. Read afresh at each
// use, so a space set later is the one addressed.
class FileCommands::SpaceDelegate : public QObject, public ToolbarDelegate {
 public:
  explicit SpaceDelegate(QObject *parent) : QObject(parent) {}

  QObject *containerView() override {
    return m_space && m_space->view() ? m_space->view()->anchor() : nullptr;
  }
  void refresh() override {
    if (m_space) m_space->refresh();
  }

  // Empties itself when the space is destroyed, so a dialog answered after that refreshes nothing.
  QPointer<PrivateSpaceViewModel> m_space;
};

FileCommands::FileCommands(FileCommandServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_delegate(new SpaceDelegate(this)) {
  // From here on the executor is never null, and queueUploadPaths posts to it without a check.
  if (!m_services.executor) m_services.executor = &processExecutor();
}

FileCommands::~FileCommands() = default;

// Both pointers must change together: the commands read their own, the kit's dialogs read the
// delegate's. With only one changed, toasts and sheets could appear in different spaces.
void FileCommands::setSpace(PrivateSpaceViewModel *space) {
  m_space = space;
  m_delegate->m_space = space;
}

// ---- Screen ---------------------------------------------------------------------

void FileCommands::toast(const QString &text) {
  if (!text.isEmpty() && m_space && m_space->view()) m_space->view()->showToast(text);
}

QObject *FileCommands::anchor() const {
  return m_space && m_space->view() ? m_space->view()->anchor() : nullptr;
}

// A copy of the shown rows in their order, so a list handed to a viewer does not shrink or grow
// with a later reload.
FileRecords FileCommands::listing() const {
  FileRecords rows;
  if (!m_space) return rows;
  const SpaceRows &all = m_space->rows();
  rows.reserve(all.count());
  for (int row = 0; row < all.count(); ++row) rows.append(all.fileInfo(row));
  return rows;
}

// Made anew for each command, so no state passes from one to the next; the shared delegate leads
// it to the current space.
ToolbarManager FileCommands::toolbarManager() const {
  return ToolbarManager(m_services.toolbar, m_delegate, m_delegate);
}

void FileCommands::showLimitSheet() {
  if (!m_services.dialogs) return;
  // The sheet only informs: both answers do nothing, and the caller has to stop by itself.
  m_services.dialogs->confirm(
      anchor(), {QStringLiteral("提示"), QStringLiteral("最多不能超过500个文件或目录？")}, [](int) {});
}

// ---- Open -----------------------------------------------------------------------

void FileCommands::openFile(const FileAttributeInfoPtr &file) {
  if (!file || !m_services.viewers) return;
  // The plan gets the whole listing, not just the file, because the player and the picture viewer
  // take a list and a start index.
  const OpenPlan plan = OpenByType::plan(*file, listing());
  switch (plan.kind) {
    case ViewerKind::Player:
      m_services.viewers->openPlayer(plan.list, plan.index, plan.audio);
      return;
    case ViewerKind::Pictures:
      m_services.viewers->openPictures(plan.list, plan.index);
      return;
    case ViewerKind::Document:
      m_services.viewers->openDocument(file);
      return;
    case ViewerKind::AskDownload:
      // The one kind that goes on to the question below; the others have returned.
      break;
  }
  if (!m_services.dialogs) return;
  QPointer<FileCommands> guard(this);
  m_services.dialogs->confirm(anchor(),
                              {QStringLiteral("提示"), QStringLiteral("文件太大，是否下载后打开？")},
                              [guard, file](int code) {
                                if (guard && code == IDialogs::kOk) guard->downloadOneFile(file);
                              });
}

// ---- Download -------------------------------------------------------------------

bool FileCommands::queueDownload(const FileAttributeInfoPtr &entry, int &refused) {
  // True means that one file was queued. False covers a missing entry or port, a refused name and
  // a folder, but only the refused name raises the counter, which lets callers report it
  // separately.
  if (!entry || !m_services.handOff || !m_services.device) return false;
  // With the root "/data/dl", "a.txt" becomes "/data/dl/a.txt", while "..%2fx" is refused because
  // it decodes to "../x". A missing name counts as empty and is refused, and so is every name when
  // the root is empty.
  const std::optional<QString> path =
      DownloadPaths::childPath(downloadRoot(), entry->fileName.value_or(QString()));
  if (!path) {
    ++refused;
    printLog(QStringLiteral("download: refused the name of %1").arg(entry->fullName.value_or(QString())));
    return false;
  }
  // The device path decides the queue, not the local one: "/.SafeBox/a.txt" goes to the safe box
  // queue.
  const bool safeBox = DownloadPaths::isSafeBoxPath(entry->fullName.value_or(QString()));
  if (entry->fileType == kFolderType) {
    QPointer<FileCommands> guard(this);
    FolderDownloadWalk::start(m_services.device, m_services.handOff, entry, *path,
                              [guard](const QString &text) {
                                if (guard) guard->toast(text);
                              });
    return false;  // the walk reports its own hand-over
  }
  // Must come before the hand-over, which reads the destination from the entry itself.
  entry->savePath = *path;
  m_services.handOff->queueDownloadFiles(safeBox, {entry});
  return true;
}

void FileCommands::downloadFiles(const FileRecords &files) {
  // Tested before anything is queued, so a selection that is too large is turned down whole rather
  // than cut. Exactly kMaxItems entries still pass.
  if (files.size() > kMaxItems) {
    showLimitSheet();
    return;
  }
  int refused = 0;
  int queued = 0;
  for (const FileAttributeInfoPtr &entry : files) {
    // Of three files, one folder and one bad name, queued ends at 3 and refused at 1; the folder
    // appears in neither count.
    if (queueDownload(entry, refused)) printLog(QStringLiteral("realy download selected %1").arg(++queued));
  }
  if (refused > 0) toast(FolderDownloadWalk::refusedText(refused));
  // Only what was queued is announced; folders announce their own hand-over.
  if (queued > 0) toast(kQueuedDownload);
}

// Also the way a file goes when the user agrees to download it before opening.
void FileCommands::downloadOneFile(const FileAttributeInfoPtr &file) {
  int refused = 0;
  const bool queued = queueDownload(file, refused);
  if (refused > 0) toast(FolderDownloadWalk::refusedText(refused));
  if (queued) toast(kQueuedDownload);
}

// ---- Upload ---------------------------------------------------------------------

QString FileCommands::skippedText(int count) {
  return QStringLiteral("已跳过%1个链接或无法读取的文件").arg(count);
}

void FileCommands::uploadFiles(const QString &toFolder) {
  if (!m_services.filePicker) return;
  QPointer<FileCommands> guard(this);
  // The target folder is captured by value, so the files go where the command was given even if
  // the space shows another folder by the time the user has picked.
  m_services.filePicker->pickLocalItems(anchor(), [guard, toFolder](const QStringList &paths) {
    if (!guard || paths.isEmpty()) return;
    if (paths.size() > kMaxItems) {
      guard->showLimitSheet();
      return;
    }
    guard->queueUploadPaths(paths, toFolder);
  });
}

void FileCommands::queueUploadPaths(const QStringList &paths, const QString &toFolder) {
  if (paths.isEmpty()) return;
  // Decided now, on the main thread: the user may move on before the
  // preparations run.
  const bool safeBox = DownloadPaths::isSafeBoxPath(toFolder);
  const std::optional<QString> devmac = m_services.device ? m_services.device->deviceMac() : std::nullopt;
  // Shown before the paths are looked at; entries left out are reported later by handOverUpload.
  toast(kQueuedUpload);
  QPointer<FileCommands> guard(this);
  // Copied to a local so that the background job does not reach through the commands, which may be
  // gone by then. The executor itself has to outlive the job.
  IExecutor *executor = m_services.executor;
  m_services.executor->postBackground(
      [serial = m_uploadSerial, executor, guard, paths, toFolder, safeBox, devmac] {
        // Held for the whole batch, so batches are prepared one at a time and the hand-overs of
        // two uploads do not mix.
        std::lock_guard lock(*serial);
        for (const QString &path : paths) {
          // Seconds with a fraction, taken per path: 1500 ms becomes 1.5.
          const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
          auto prepared =
              std::make_shared<PreparedUpload>(UploadPreparation::prepare(path, toFolder, devmac, now));
          // The guard is only read on the main thread.
          executor->postMain(nullptr, [guard, prepared, toFolder, safeBox] {
            if (guard) guard->handOverUpload(*prepared, toFolder, safeBox);
          });
        }
      });
}

// Read at each download, so a changed setting applies to the next one. With neither a setting nor
// a session the result is empty, and childPath then refuses every name.
QString FileCommands::downloadRoot() const {
  const QString setting =
      m_services.settings ? m_services.settings->get(Settings::kDownloadFolder) : QString();
  return DownloadPaths::downloadRoot(
      setting, m_services.session ? m_services.session->defaultDownloadFolder() : QString());
}

void FileCommands::uploadItemAtUrl(const QUrl &url) {
  // The space's folder is read at the moment of the drop. URLs that are not local files are
  // ignored.
  if (m_space && url.isLocalFile()) queueUploadPaths({url.toLocalFile()}, m_space->currentPath());
}

void FileCommands::handOverUpload(const PreparedUpload &prepared, const QString &toFolder, bool safeBox) {
  if (!m_services.handOff) return;
  switch (prepared.kind) {
    case PreparedUpload::Kind::Missing:
      return;
    case PreparedUpload::Kind::File:
      m_services.handOff->queueUploadFiles(safeBox, {prepared.record});
      break;
    case PreparedUpload::Kind::Folder:
      // The picked folder itself exists on the device even when empty; the
      // answer does not matter (it may exist already).
      if (IToolbarRequests *requests = m_services.toolbar.requests) {
        // "/a/b" becomes "/a/b/", and a path that already ends in a slash stays as it is. The same
        // text is used for the request and for the change signal.
        const QString parent = toFolder.endsWith(QLatin1Char('/')) ? toFolder : toFolder + QLatin1Char('/');
        QPointer<AppEvents> events(m_services.toolbar.events);
        requests->newFolder(parent, prepared.task.taskName, [events, parent](bool ok, const QString &) {
          // Only a folder that was really made is announced; a failed request changed nothing to
          // reload.
          if (ok && events) emit events->deviceFolderChanged(parent);
        });
      }
      m_services.handOff->queueUploadFolder(safeBox, prepared.task);
      break;
  }
  // Reached for files and folders alike; a missing path has returned above.
  if (prepared.skipped > 0) toast(skippedText(prepared.skipped));
}

// ---- New folder, delete, move, copy ----------------------------------------------

bool FileCommands::usesRecycleBin(const FileAttributeInfo &file) {
  // These are display names, so they are compared with the text from getTextWith and not with the
  // raw device path.
  static const QStringList kRecyclePlaces = {QStringLiteral("我的空间"), QStringLiteral("公共空间"),
                                             QStringLiteral("离线下载"), QStringLiteral("doru")};
  // Split into whole components for the next test: "/a/.recycle/b" matches, "/a/x.recycle/b" does
  // not.
  const QString path = file.fullName.value_or(QString());
  // What already lies in a recycle folder can only go for good.
  if (path.split(u'/').contains(QStringLiteral(".recycle"))) return false;
  const QString shown = FileUtils::getTextWith(path, false);
  for (const QString &place : kRecyclePlaces) {
    // The place must begin the shown path. A path under none of them is deleted for good.
    if (shown.startsWith(place)) return true;
  }
  return false;
}

void FileCommands::newFolder(const QString &inFolder) {
  toolbarManager().showNewFolderAlert(inFolder, false);
}

void FileCommands::deleteFiles(const FileRecords &files) {
  // Each entry is deleted the way its own place asks: a selection that spans
  // places (favourites, search results) becomes one request per kind.
  FileRecords toRecycleBin;
  FileRecords forGood;
  for (const FileAttributeInfoPtr &file : files) {
    // Missing entries drop out here and reach neither list.
    if (file) (usesRecycleBin(*file) ? toRecycleBin : forGood).append(file);
  }
  ToolbarManager manager = toolbarManager();
  // The flag is false for the recycle bin and true for good. Three files of the first kind and two
  // of the second bring up two alerts. An empty selection still makes this one call, with an empty
  // list, so the manager decides how to answer it.
  if (!toRecycleBin.isEmpty() || forGood.isEmpty()) manager.showDeleteAlert(toRecycleBin, false);
  if (!forGood.isEmpty()) manager.showDeleteAlert(forGood, true);
}

void FileCommands::pickTarget(FolderPickMode mode, const FileRecords &files) {
  // The requests are needed only after the choice, but without them the picker would offer a
  // choice that could not be carried out.
  if (!m_services.folderPicker || !m_services.toolbar.requests) return;
  QPointer<FileCommands> guard(this);
  // The files are captured by value: what was selected when the command was given is moved or
  // copied, whatever is selected when the user confirms.
  m_services.folderPicker->pickFolder(
      anchor(), mode,
      [guard, mode, files](const FileAttributeInfoPtr &folder) {
        if (!guard || !folder) return;
        const QString toDir = folder->fullName.value_or(QString());
        if (mode == FolderPickMode::Move)
          guard->toolbarManager().doMove(files, toDir);
        else
          guard->toolbarManager().doCopy(files, toDir);
      },
      [guard](const FileAttributeInfoPtr &folder) {
        if (guard && folder)
          guard->toolbarManager().showNewFolderAlert(folder->fullName.value_or(QString()), false);
      });
}

void FileCommands::moveFiles(const FileRecords &files) {
  pickTarget(FolderPickMode::Move, files);
}

void FileCommands::copyFiles(const FileRecords &files) {
  pickTarget(FolderPickMode::Copy, files);
}

// ---- Handed on ------------------------------------------------------------------

void FileCommands::showRenameDialog(const FileAttributeInfoPtr &file) {
  if (m_services.others) m_services.others->showRenameDialog(file);
}

void FileCommands::showAttributes(const FileAttributeInfoPtr &file) {
  if (m_services.others) m_services.others->showAttributes(file);
}

void FileCommands::showShareWindow(const FileRecords &files) {
  if (m_services.others) m_services.others->showShareWindow(files);
}

void FileCommands::restoreRecycleFiles(const FileRecords &files) {
  // An empty selection asks nothing, whereas deleteFiles passes one on.
  if (!files.isEmpty()) toolbarManager().showRecoverRecycleFileAlert(files);
}

void FileCommands::cleanRecycle() {
  // Takes no files, as it concerns the recycle bin and not a selection.
  toolbarManager().showClearAlert();
}
