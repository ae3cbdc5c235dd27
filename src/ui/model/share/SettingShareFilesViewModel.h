#pragma once
// SettingShareFilesViewModel: the share window's logic. The window shares
// the files selected in a file space in one of two ways:
//
//   Link    a link with a validity (1, 7 or 14 days) and an extraction code,
//           made by the device when it announces feature 44, else by the
//           account server. One file or folder at a time, at most 20 GiB
//           (21474836480 bytes; exactly 20 GiB is accepted). The device-app
//           check ("drvshare") runs first. Once the link exists the window
//           shows it (Result) and puts "链接：<link>\n提取码：<password>" on
//           the clipboard; its main button then copies it again. A failed
//           request leaves the window where it was: there is nothing to copy.
//   Users   the files go to other users of the device, picked from the
//           account server's list of the device's users (the signed-in user
//           is never among them), at most 20 files; offered only when every
//           file lies in the user's own space. The window closes 2 s after
//           a successful share.
//
// The member list is asked each time the window is shown (appear) and
// replaces the tiles; every tile starts unticked.
//
// Texts reach the window as toastRequested; the window closes on
// closeRequested. Timers run on IScheduler, the current time comes from the
// services' clock.
//
// Threading: main thread. Completions are guarded, so the model may go while
// a request is out.

#include "network/Manager/files/FileAttributeInfo.h"
#include "ui/model/Scheduler.h"
#include "ui/model/session/SessionPorts.h"
#include "ui/model/share/SharePorts.h"

#include <QObject>

#include <functional>

enum class ShareMode { Link, Users, Result };
enum class ShareValidity { OneDay = 1, SevenDays = 7, FourteenDays = 14 };

class SettingShareFilesViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxLinkBytes = 21474836480LL;  // 20 GiB
  static constexpr int kMaxUserPaths = 20;
  static constexpr int kCloseDelayMs = 2000;
  static constexpr int kLinkTag = 1000;
  static constexpr int kUsersTag = 1001;
  static constexpr int kFirstMemberTag = 100;
  static inline const QString kAppCode = QStringLiteral("drvshare");
  static constexpr int kDeviceLinksFeature = 44;

  struct Services {
    IShareService *share = nullptr;
    IAccountUsers *users = nullptr;
    IClipboard *clipboard = nullptr;
    IShareAppGate *appGate = nullptr;  // none: the link is made at once
    ISessionFacts *facts = nullptr;
    IScheduler *scheduler = nullptr;  // none: Qt's timers
    std::function<qint64()> now;      // seconds since 1970; none: the system clock
  };

  // One member tile.
  struct Member {
    Users user;
    QString name;    // the nickname, or the uid
    QString avatar;  // the address with "native:/" replaced (may be empty)
    int tag = 0;     // the tile's index plus 100
    bool ticked = false;
  };

  explicit SettingShareFilesViewModel(Services services, QObject *parent = nullptr);

  // The files to share (the window opens in Link mode for them).
  void setFiles(const FileRecords &files);
  const FileRecords &files() const { return m_files; }
  // The window is about to be shown: asks for the members again.
  void appear();

  ShareMode mode() const { return m_mode; }
  // The mode buttons: kLinkTag, kUsersTag (only when users are offered).
  void chooseSegment(int tag);
  bool usersOffered() const { return m_usersOffered; }
  ShareValidity validity() const { return m_validity; }
  void setValidity(ShareValidity validity);
  // The link's title for the files ("" without files).
  QString title() const;
  QString mainButtonTitle() const;
  // The other button: it cancels until a link is made, then only closes
  // the window ("关闭"), the link staying on the server.
  QString secondaryButtonTitle() const;
  // The body's height in the mode: 30, 200, 150.
  int bodyHeight() const;
  bool hasLink() const { return !m_link.isEmpty(); }
  QString linkText() const { return m_link; }
  // "提取码：" and the password, once the link exists.
  QString codeText() const;

  const QList<Member> &members() const { return m_members; }
  void setMemberTicked(int index, bool ticked);
  void toggleMember(int index);
  // The height of the tile area for the tiles placed.
  int tileAreaHeight() const;

  // The main button: makes the link, shares with the ticked users, or copies
  // the link again, by mode.
  void tapShareBtn();
  void closeBtnClicked();

 signals:
  void changed();
  void membersChanged();
  void toastRequested(const QString &text);
  void closeRequested();

 private:
  void createShareLink();
  void checkAndCreateShareLink();
  void requestShareLink(const QJsonValue &details);
  void showLink(std::optional<QString> link, const std::optional<QJsonValue> &reply, const QString &text);
  void copyShareLink();
  void shareToUsers();
  void showMembers(const std::optional<QList<Users>> &users, const QString &text);
  QStringList paths() const;
  qint64 now() const;
  bool deviceKeepsLinks() const;
  QString center() const;

  Services m_services;
  FileRecords m_files;
  ShareMode m_mode = ShareMode::Link;
  ShareValidity m_validity = ShareValidity::SevenDays;
  bool m_usersOffered = false;
  bool m_linkBusy = false;  // a link request is out: another tap is dropped
  QString m_link;
  QString m_password;
  QList<Member> m_members;
  quint64 m_memberRound = 0;  // the newest member request
};
