#pragma once
// OffineTaskDetailListViewModel: the files of one qBittorrent download, each
// with a check box, a select-all box, and saving the choice as file
// priorities (an unchecked file priority 0).
//
// Loading asks for the torrent's files once; a reply that is not a list, or
// entries that are not objects, give no rows (the entries are skipped). The
// select-all box is on exactly while no file is unchecked (it stays on for
// an empty list).
//
// Saving sends only what changed: the positions of files unchecked since the
// load with priority 0, then those checked since the load with priority 1,
// each text the positions joined by "|" ("0|2"); an empty text is not sent.
// A file that stays checked keeps its priority, even one above 1. Both
// outcomes are checked: a failure shows "修改失败" and keeps the screen open
// with the user's choice; success shows "修改离线下载文件子文件成功" and asks
// to close 2 s later (IScheduler).
//
// Threading: GUI thread. The services outlive the model.

#include "ui/model/offline/OfflinePorts.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>

// One file of the torrent, filled from qBittorrent's file object (a key of
// another name, or a value of another type, leaves the field as it is).
struct BTDetailListModel {
  qint64 avalilability = 0;
  bool is_Seed = false;
  qint64 priority = 0;  // qBittorrent's priority; 0: not downloaded
  double progress = 0;
  qint64 size = 0;
  QString name;

  static BTDetailListModel fromJson(const QJsonObject &file);
  bool checked() const { return priority > 0; }
};

class OffineTaskDetailListViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCloseDelayMs = 2000;
  static inline const QString kSaved = QStringLiteral("修改离线下载文件子文件成功");
  static inline const QString kSaveFailed = QStringLiteral("修改失败");

  OffineTaskDetailListViewModel(offline::OfflineServices services, Aria2DownloadItem element,
                                QObject *parent = nullptr);

  void setAnchor(QObject *anchor) { m_anchor = anchor; }

  const Aria2DownloadItem &element() const { return m_element; }
  const QList<BTDetailListModel> &listArray() const { return m_rows; }
  bool allSelected() const { return m_allSelected; }
  bool isSaving() const { return m_saving; }

  void loadDetailData();
  // A file's check box.
  void tapSelect(int row, bool on);
  // The select-all box.
  void tapAllSelect(bool on);
  void useSetting();

  // The texts of a save: positions unchecked and checked since the load.
  QString uncheckedIds() const;
  QString checkedIds() const;

 signals:
  void rowsReloaded();
  // The screen should close (2 s after a successful save).
  void closeRequested();

 private:
  void setChecked(int row, bool on);
  void updateAllSelected();
  void sendChecked();
  void saved(bool ok);

  offline::OfflineServices m_services;
  Aria2DownloadItem m_element;
  QPointer<QObject> m_anchor;
  QList<BTDetailListModel> m_rows;
  QList<qint64> m_loaded;  // each file's priority as loaded
  bool m_allSelected = true;
  bool m_saving = false;
};
