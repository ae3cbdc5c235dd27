#pragma once
// The texts of the attribute panels for one record: the icon's name, the
// name, the path's display form, the size and the time, and for a folder
// the counts of files and folders inside it. A folder record without a time
// keeps the panel's own placeholder (kNoTime).

#include "network/Manager/files/FileAttributeInfo.h"

#include <QString>

struct AttributeTexts {
  static inline const QString kNoTime = QStringLiteral("--");

  QString icon;
  QString name;
  QString path;
  QString size;
  QString time;
  QString files;    // folders only: "<n>个文件"
  QString folders;  // folders only: "<n>个文件夹"

  static AttributeTexts ofFile(const FileAttributeInfo &file);
  static AttributeTexts ofFolder(const FileAttributeInfo &folder);
};
