#pragma once
// AddOfflineViewModel: the model of the dialog "新建离线下载任务", which hands
// a new download to the device. Two tabs:
//
//   0 "种子下载"  the torrent files on the device (fetched whenever the dialog
//                 appears or the tab is chosen); the selected one is read
//                 through the client's own session and its bytes go to
//                 qBittorrent, so no session token reaches qBittorrent. A
//                 torrent chosen on the computer (".torrent" in any letter
//                 case, at most 10 MiB) is uploaded to the user's root folder
//                 without replacing a file there, the device's answer is
//                 checked, and its bytes go to qBittorrent the same way.
//   1 "链接下载"  one link, trimmed (an empty one is refused): "magnet:" and
//                 "bc://bt/" in any letter case go to qBittorrent, network
//                 addresses to aria2 (which follows a metalink itself), a
//                 device path ending ".metalink" is read from the device and
//                 its content, base64-encoded, goes to aria2's addMetalink;
//                 any other text goes to aria2 as it stands.
//
// A success asks the widget for the notice "添加离线下载成功，可在离线下载任务中
// 查看。" (addSucceeded); when it ends its text goes to the log, the link is
// emptied and the dialog closes.
// A failure shows its text as a toast and keeps the dialog and its input.
//
// Threading: GUI thread. The services outlive the model.

#include "ui/model/offline/OfflinePorts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class AddOfflineViewModel : public QObject {
  Q_OBJECT

 public:
  static const QStringList kSegmentTitles;
  static inline const QString kTitle = QStringLiteral("新建离线下载任务");
  static inline const QString kPlaceholder = QStringLiteral(" HTTP、FTP、磁力链接");
  static inline const QString kSuccessNotice = QStringLiteral("添加离线下载成功，可在离线下载任务中查看。");
  static inline const QString kEmptyLink = QStringLiteral("请输入下载链接");
  static inline const QString kNotTorrent = QStringLiteral("请选择种子文件");
  static inline const QString kTooLarge = QStringLiteral("种子文件过大");
  static inline const QString kAddFailed = QStringLiteral("添加失败");
  static inline const QString kMetalinkFailed = QStringLiteral("下载metalink链接失败");

  explicit AddOfflineViewModel(offline::OfflineServices services, QObject *parent = nullptr);

  // Where toasts, the spinner and the picker go (the dialog's view).
  void setAnchor(QObject *anchor) { m_anchor = anchor; }

  // The dialog appears: the link is emptied (linkCleared) and the torrent
  // list fetched again; the tab stays as it was.
  void appear();
  void didSelectSegment(int index);
  void loadBTFileList();

  // Confirm: the selected torrent row (-1: none) or the link text.
  void okClicked(int selectedRow, const QString &linkText);
  void addLinkTask(const QString &linkText);
  // Lets the user pick a torrent on the computer, then uploadTorrentFile.
  void addLocalTBFile();
  void uploadTorrentFile(const QString &localPath);
  // The success notice has ended.
  void noticeEnded();

  bool isBtLinkType() const { return m_isBtLinkType; }
  // The empty picture shows on the torrent tab when the device has no torrent.
  bool emptyIconShown() const { return m_isBtLinkType && m_contentArray.isEmpty(); }
  const QList<FileAttributeInfoPtr> &contentArray() const { return m_contentArray; }
  bool isBusy() const { return m_busy; }

 signals:
  void torrentsReloaded();
  void tabChanged();
  void linkCleared();
  // Show the success notice; call noticeEnded() when it ends.
  void addSucceeded(const QString &notice);
  void closeRequested();

 private:
  void addTorrentBytes(const QByteArray &bytes, const QString &name);
  void outcome(bool ok, const QString &text, bool link);
  void toast(const QString &text);
  void hideSpinner();

  offline::OfflineServices m_services;
  QPointer<QObject> m_anchor;
  QList<FileAttributeInfoPtr> m_contentArray;
  bool m_isBtLinkType = true;
  bool m_busy = false;       // an add in flight: a second confirm waits for it
  bool m_linkAdded = false;  // the notice ends a link road (the field is emptied)
  bool m_spinner = false;
};
