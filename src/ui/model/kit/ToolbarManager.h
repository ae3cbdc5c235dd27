#pragma once
// The file-operation dialogs: each operation shows a confirmation or input
// sheet on the delegate's window, checks a typed name with NameRule, sends
// one request, shows the outcome as a toast and asks the delegate to reload.
// Nothing is returned; results reach the screen through the delegate's
// refresh, a toast, or AppEvents::refreshFileList (after a new folder). A
// new folder, a move and a copy that succeed also tell every space which
// device folder gained entries (AppEvents::deviceFolderChanged: the folder
// made in, the target), before the delegate's refresh.
//
// A caller makes a manager for its delegate, calls one operation and may drop
// the manager at once: the sheets and completions keep what they need. The
// delegate is held weakly (it must be a QObject): when it is gone before a
// completion arrives, the refresh and the toasts on its view are skipped.
// Input sheets are addressed after their callback only while they live (the
// shell's FieldPanel is a QObject and deletes itself when it ends).
//
// Threading: GUI thread only.

#include "network/Manager/files/FileAttributeInfo.h"
#include "ui/model/kit/NameRule.h"
#include "ui/model/kit/ToolbarPorts.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AppEvents;
class IDialogs;
class IToasts;
class InputSheet;

struct ToolbarServices {
  IToolbarRequests *requests = nullptr;
  IDialogs *dialogs = nullptr;
  IToasts *toasts = nullptr;
  AppEvents *events = nullptr;         // optional: "refreshFileList", deviceFolderChanged
  IAttributePanels *panels = nullptr;  // optional: attributes
};

class ToolbarManager {
 public:
  // delegate: a QObject that implements ToolbarDelegate.
  template <typename D>
  ToolbarManager(const ToolbarServices &services, D *delegate)
      : ToolbarManager(services, static_cast<QObject *>(delegate), static_cast<ToolbarDelegate *>(delegate)) {
  }
  ToolbarManager(const ToolbarServices &services, QObject *delegateObject, ToolbarDelegate *delegate);

  // Confirmations.
  void showDeleteAlert(const FileRecords &files, bool isClean);
  void showRecoverRecycleFileAlert(const FileRecords &files);
  void showClearAlert();
  void showDeleteGroupSpaceAlert(const FileRecords &groups);
  void showRemoveFastFile(const QString &fullPath);
  void showUMountUSBDiskAlertWithPath(const QString &fullPath);
  // Input sheets.
  void showRenameAlert(const FileAttributeInfoPtr &file);
  void showNewFolderAlert(const QString &folderPath, bool isBaidu);
  void showNewGroupSpaceAlert();
  void showRenameGroupSpaceAlert(const FileAttributeInfoPtr &group);
  // Attribute panels; a folder's size is asked first.
  void showAttributeAlert(const FileAttributeInfoPtr &file);
  // Requests without a sheet: move shows the spinner, copy does not.
  void doMove(const FileRecords &files, const QString &toDir);
  void doCopy(const FileRecords &files, const QString &toDir);

  // Whether the whole text reads as one integer (one floating-point number).
  static bool isPureInt(const QString &text);
  static bool isPureFloat(const QString &text);

  // The texts of the confirmation sheets.
  static QString deleteMessage(qsizetype count, bool isClean);

 private:
  struct Context;
  void confirmThen(const QString &title, const QString &message, const char *cancelLog,
                   std::function<void()> onOk);
  void inputName(NameDialog dialog, const QString &title, const QString &message,
                 const std::optional<QString> &text, QObject *anchor, const QString &currentName,
                 std::function<void(const QString &name, ToolbarDone done)> send, bool postsRefreshFileList,
                 const QString &changedFolder = QString());

  std::shared_ptr<Context> m_context;
};
