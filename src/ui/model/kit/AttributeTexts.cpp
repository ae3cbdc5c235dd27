/*
 * Turns one file or folder record into the display strings of an attribute panel. Both factories
 * start from the same icon, name, path and size, then add their own time, and the folder one adds
 * its counts.
 */
#include "ui/model/kit/AttributeTexts.h"

#include "utils/DateText.h"
#include "utils/FileUtils.h"

namespace {

AttributeTexts common(const FileAttributeInfo &record) {
  AttributeTexts t;
  t.icon = FileUtils::getFileIcon(record.fileType.value_or(QString()), record.fileName.value_or(QString()));
  t.name = record.fileName.value_or(QString());
  t.path = FileUtils::getTextWith(record.fullName.value_or(QString()), false);
  t.size = FileUtils::getMemoySpaceFormat(record.fileLength);
  return t;
}

}  // namespace

AttributeTexts AttributeTexts::ofFile(const FileAttributeInfo &file) {
  AttributeTexts t = common(file);
  // Only files go through DateText; a folder's updateTime is shown as it arrives.
  t.time = DateText::of(file.fileTime);
  return t;
}

AttributeTexts AttributeTexts::ofFolder(const FileAttributeInfo &folder) {
  // Works on a copy, since the caller's record is const and its type is overridden.
  FileAttributeInfo shown = folder;
  shown.fileType = QStringLiteral("dir");  // the panel of a folder shows the folder icon
  AttributeTexts t = common(shown);
  t.time = folder.updateTime.value_or(kNoTime);
  t.files = QString::number(folder.fileNum) + QStringLiteral("个文件");
  t.folders = QString::number(folder.dirNum) + QStringLiteral("个文件夹");
  return t;
}
