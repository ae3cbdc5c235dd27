#pragma once
// What a file-space view model needs from outside, as narrow interfaces.
//
// ISpaceFileService  the device requests of the browser (listing, search,
//                    favourites, file details, fast folders);
// ISpaceSession      the session's rights and device features;
// ISpaceView         the screen the model drives (the controller implements it);
// ISpaceCommands     the file commands, dialogs and windows the model hands
//                    work to (open, download, rename, share, ...);
// and the shell's IScheduler, IExecutor and IDialogs.
//
// Threading: everything is called on the main thread, and every completion
// runs there exactly once, normally after the call returned (a request that
// cannot be sent may complete inside the call). A completion may arrive after
// the model is gone: the model guards its own callbacks.

#include "network/Manager/files/FileAttributeInfo.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/space/SpaceSpecs.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One page of a listing or search: the records and the device's "page" and
// "pages" numbers when the reply had them.
struct SpaceListing {
  FileRecords files;
  std::optional<qint64> page;
  std::optional<qint64> pages;
};

// (listing or nothing on failure, the user-facing text).
using SpaceListCompletion = std::function<void(std::optional<SpaceListing>, QString text)>;
// (success, the user-facing text).
using SpaceDoneCompletion = std::function<void(bool ok, QString text)>;
// (the reply's "data" or nothing on failure, the user-facing text).
using SpaceDataCompletion = std::function<void(std::optional<QJsonValue> data, QString text)>;

class ISpaceFileService {
 public:
  virtual ~ISpaceFileService() = default;
  // One page of a folder, sorted by the sort key given ("name_asc",
  // "size_desc", ...).
  virtual void listFolder(const QString &path, qint64 page, qint64 rows, const QString &order,
                          SpaceListCompletion done) = 0;
  // One page (200 rows) of a keyword search below the folder.
  virtual void search(const QString &path, qint64 page, const QString &keyword, SpaceListCompletion done) = 0;
  // Marks ("add") or unmarks ("remove") the paths as favourites.
  virtual void operateStar(const QString &cmd, const QStringList &paths, SpaceDoneCompletion done) = 0;
  // The device's details of one path (a list with one object per file).
  virtual void fileDetail(const QString &path, SpaceDataCompletion done) = 0;
  virtual void addFastFolder(qint64 fid, SpaceDoneCompletion done) = 0;
};

class ISpaceSession {
 public:
  virtual ~ISpaceSession() = default;
  // The public permission the last refresh stored (1, 0 or -1).
  virtual qint64 publicPerm() const = 0;
  // Local mode on the LAN (no account).
  virtual bool isLocalMode() const = 0;
  // The device announces fast folders ("user_shortcut_dir").
  virtual bool hasFastFolders() const = 0;
  // The external-storage permission the last refresh stored (1, 0 or -1).
  virtual qint64 usbPerm() const = 0;
  // The signed-in user administers the device.
  virtual bool isAdmin() const = 0;
  // The device is of the family whose external storage also holds the
  // device's own storage disk (the "USB" and "外挂盘" rows).
  virtual bool isP7Family() const = 0;
  // Asks the device for the user's rights; the completion gets the public
  // permission (the last known one when the device could not answer).
  virtual void refreshPermissions(std::function<void(qint64 publicPerm)> done) = 0;
};

class ISpaceView {
 public:
  virtual ~ISpaceView() = default;
  virtual void startIndicator() = 0;
  virtual void stopIndicator() = 0;
  // The path bar: the history's folders and the current index.
  virtual void setPathBar(const QStringList &paths, int index) = 0;
  virtual void setBackForward(bool backEnabled, bool forwardEnabled) = 0;
  virtual void setEmptyVisible(bool visible) = 0;
  // The rows changed: redraw the list or the grid from the model.
  virtual void reloadList() = 0;
  // A next page extended the rows: the rows from first on are new, the
  // earlier ones are unchanged (a view keeps its place). A view that draws
  // everything again may treat it as reloadList.
  virtual void rowsAppended(int first) {
    (void)first;
    reloadList();
  }
  virtual void setToolbar(const ToolbarSpec &spec) = 0;
  // The header check boxes of the list and the grid.
  virtual void setHeaderChecked(bool checked) = 0;
  // Ticks and selects exactly these rows; their names are editable in place
  // when namesEditable is set, every other name is not.
  virtual void showSelection(const QList<int> &rows, bool namesEditable) = 0;
  virtual void setNameEditable(int row, bool editable) = 0;
  // A text toast on the space screen.
  virtual void showToast(const QString &text) = 0;
  // A text toast in the home screen's child container (outlives the space).
  virtual void showHomeToast(const QString &text) = 0;
  virtual void showSpinner() = 0;
  virtual void hideSpinner() = 0;
  // The screen's view, which carries the screen's sheets (IDialogs anchor).
  virtual QObject *anchor() = 0;
};

class ISpaceCommands {
 public:
  virtual ~ISpaceCommands() = default;
  virtual void openFile(const FileAttributeInfoPtr &file) = 0;
  virtual void downloadFiles(const FileRecords &files) = 0;
  virtual void uploadFiles(const QString &toFolder) = 0;
  virtual void newFolder(const QString &inFolder) = 0;
  virtual void deleteFiles(const FileRecords &files) = 0;
  virtual void moveFiles(const FileRecords &files) = 0;
  virtual void copyFiles(const FileRecords &files) = 0;
  virtual void showRenameDialog(const FileAttributeInfoPtr &file) = 0;
  virtual void showAttributes(const FileAttributeInfoPtr &file) = 0;
  virtual void showShareWindow(const FileRecords &files) = 0;
  // The recycle bin's two commands, each after its question; the space is
  // reloaded after a change. Nothing where a space has no recycle bin.
  virtual void restoreRecycleFiles(const FileRecords &files) { Q_UNUSED(files); }
  virtual void cleanRecycle() {}
};

// What a space view model is built with. The services outlive the model; a
// missing scheduler or executor means Qt's timers and the global thread pool;
// missing settings mean the sort key "name_asc".
struct SpaceServices {
  ISpaceFileService *files = nullptr;
  ISpaceSession *session = nullptr;
  ISpaceCommands *commands = nullptr;
  IDialogs *dialogs = nullptr;
  IScheduler *scheduler = nullptr;
  IExecutor *executor = nullptr;
  ISettingsStore *settings = nullptr;  // the sort key of every listing
  ISessionFacts *facts = nullptr;      // the session record (the device's serial number and MAC)
  AppEvents *events = nullptr;         // changes of device folders (none: not heard)
};
