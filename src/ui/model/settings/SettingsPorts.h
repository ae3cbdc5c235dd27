#pragma once
// What the settings pages need from outside, as narrow interfaces:
//
// IFolderChooser  asks the user for a local folder (the widget layer's file
//                 dialog) and tells whether the client may write into one
//                 (access(W_OK)); tests answer with a fake;
// IClientCache    the client's cache files: the image cache, the temporary
//                 folders, the transfer store and the log file. Each step
//                 touches only the application's own folders, skips what does
//                 not exist, and leaves nothing open on a removed file (the
//                 store and the log are closed by their owners and reopened
//                 empty);
// and the shared ISettingsStore (SessionPorts.h), IDialogs and IToasts.
//
// Every later settings page adds its own ports beside these (a device
// manager's requests with named completions) and takes them in a Services
// struct of its own.
//
// Threading: GUI thread; chooseFolder runs a modal dialog and returns when
// the user has answered.

#include <QObject>
#include <QString>

#include <optional>

class IDialogs;
class ISettingsStore;
class IToasts;

class IFolderChooser {
 public:
  virtual ~IFolderChooser() = default;
  // One folder chosen by the user, or nothing when the dialog was cancelled.
  // anchor: the page whose window carries the dialog.
  virtual std::optional<QString> chooseFolder(QObject *anchor) = 0;
  // The client may create files in the folder.
  virtual bool isWritable(const QString &folder) const = 0;
};

class IClientCache {
 public:
  virtual ~IClientCache() = default;
  // Empties the image loader's cache on disk and in memory.
  virtual void clearImageCache() = 0;
  // Removes the client's temporary folder, then the signed-in user's (which
  // is made again, empty).
  virtual void removeTemporaryFolders() = 0;
  // Closes the transfer store, removes its file with "-wal" and "-shm" and
  // opens an empty store in its place; false when no empty store could be
  // started (the records may still be there).
  virtual bool resetTransferStore() = 0;
  // What a page says instead of its success when that happened.
  static inline const QString kStoreNotReset =
      QStringLiteral("清空未完成：传输记录无法重建，请重启客户端后再试");
  // Removes the log file; while the log goes to it, standard error goes on
  // into a fresh one.
  virtual void restartLogFile() = 0;
};

// The transfer settings page's services; all required, outliving the page.
struct SettingTransServices {
  ISettingsStore *settings = nullptr;
  IFolderChooser *folders = nullptr;
  IDialogs *dialogs = nullptr;
};

// The client settings page's services; all required, outliving the page.
struct SettingDetailServices {
  ISettingsStore *settings = nullptr;
  IClientCache *cache = nullptr;
  IToasts *toasts = nullptr;
};
