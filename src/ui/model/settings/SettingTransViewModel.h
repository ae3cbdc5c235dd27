#pragma once
// The transfer settings page ("传输设置"): the download folder, the number of
// parallel uploads and downloads, and what an upload does when the target
// folder holds a file of the same name. The rows are rebuilt from the stored
// settings after every change, so they always show what is stored.
//
// The pop-up and two-choice rows store their own settings (SettingRows);
// the page rebuilds after a pop-up choice. The download folder is chosen
// through IFolderChooser: a folder the client cannot write into is refused
// with a notice and the setting is kept; otherwise it is stored in its
// percent-escaped form with a trailing "/" (DownloadFolderText) and shown
// decoded.
//
// Threading: GUI thread.

#include "ui/model/settings/SettingListModel.h"
#include "ui/model/settings/SettingsPorts.h"

#include <QList>
#include <QObject>

class SettingTransViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("传输设置");
  static inline const QString kFolderTitle = QStringLiteral("默认下载路径设置");
  static inline const QString kUploadTitle = QStringLiteral("上传并行任务数");
  static inline const QString kDownloadTitle = QStringLiteral("下载并行任务数");
  static inline const QString kSameNameTitle = QStringLiteral("同名文件处理方式");
  static inline const QString kSameNameDetail =
      QStringLiteral("如在同一目录下出现重名，新文件将覆盖 重命名旧文件");
  static inline const QString kNoticeTitle = QStringLiteral("提示");
  static inline const QString kNotWritable = QStringLiteral("系统权限限制，请选择其他目录");

  explicit SettingTransViewModel(SettingTransServices services, QObject *parent = nullptr);

  const QList<SettingListModel> &rows() const { return m_rows; }
  ISettingsStore *settings() const { return m_services.settings; }

  // Reads the settings anew and announces the rows.
  void rebuild();
  // The download-folder row's button: asks for a folder and stores it.
  void chooseDownloadFolder(QObject *anchor);

 signals:
  void rowsChanged();

 private:
  SettingTransServices m_services;
  QList<SettingListModel> m_rows;
};
