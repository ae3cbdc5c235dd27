#pragma once
// IClientCache over the session core's folders, the transfer engine's store
// and the crash catcher's log. Only the application's own folders are
// touched: the temporary folders under the client's product folder, the
// store's file in the application's data folder and the client's log file;
// never the download folder the user chose.
//
// Threading: GUI thread (the store is reset on its own thread; the call waits).

#include "ui/model/settings/SettingsPorts.h"

#include <QString>

class ClientCacheFiles : public IClientCache {
 public:
  // logFile: the log file to restart (CrashCatcher::logFilePath in the client).
  explicit ClientCacheFiles(QString logFile) : m_logFile(std::move(logFile)) {}

  void clearImageCache() override;
  void removeTemporaryFolders() override;
  bool resetTransferStore() override;
  void restartLogFile() override;

 private:
  QString m_logFile;
};
