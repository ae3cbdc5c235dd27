#pragma once
// Two plain records of the contacts-backup family that the client declares for
// its screens; nothing fills or reads them yet. Plain values.

#include "common/UserInfo.h"
#include "network/Manager/files/FileAttributeInfo.h"

#include <QString>

#include <memory>

struct BackUpInfo {
  FileAttributeInfoPtr fileInfo;
  std::shared_ptr<UserInfo> userInfo;
  qint64 shootTime = 0;
  QString savePath;
  QString mouth;
};

struct FileTreeInfo {
  QString dirName;
  QString dirRel;
};
