#pragma once
// The rows of the Samba and WebDAV pages (also drawn by the local-mode
// tools page):
//
// SambaListModel      one row: title, description, right-hand text, whether
//                     it carries a switch (and its state) or an arrow, and
//                     its kind on the Samba page (item) or the WebDAV page
//                     (webItem).
// SambaListViewModel  the two row lists, their grouping into cards, and the
//                     help texts under them.
// fileServiceText     a text read from the device made fit for a label:
//                     control characters dropped, at most 64 characters.
// lanAccountName      the LAN access account's name from a read of it.
//
// Threading: plain values.

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The Samba page's rows; other values are no kind.
enum class SambaListModelItem : int {
  Service = 0,
  Guest = 1,
  Scan = 2,
  Account = 3,
  Password = 4,
  Folders = 5,
  Help = 6,
};
// The WebDAV page's rows; other values are no kind.
enum class WebDAVListModelItem : int {
  Service = 0,
  Port = 1,
  Account = 2,
  Password = 3,
  Help = 4,
};

std::optional<SambaListModelItem> sambaListModelItemOf(qint64 raw);
std::optional<WebDAVListModelItem> webDAVListModelItemOf(qint64 raw);

struct SambaListModel {
  QString title;
  QString detail;
  QString rightT;
  bool isSwitch = false;
  bool switchStatus = false;
  bool isRow = false;
  SambaListModelItem item = SambaListModelItem::Service;
  WebDAVListModelItem webItem = WebDAVListModelItem::Service;

  bool operator==(const SambaListModel &) const = default;
};

// Where a row stands in its card: the first row of a card has a gap above
// it, the last one no strip below.
struct SambaRowGrouping {
  bool beginsGroup = false;
  bool endsGroup = false;
  bool operator==(const SambaRowGrouping &) const = default;
};

class SambaListViewModel {
 public:
  static inline const QString kSambaHelp = QStringLiteral(
      "1．Samba服务能让局域网中所有支持该功能的智能摄像机、电脑、手机、电视或其他电子产品轻松访问设备中共享"
      "的数据。\n2．每个设备用户账号都对应一个Samba用户名，每个用户名在首次使用Samba服务前须设置一次密码。\n3"
      "．Samba的使用方式");

  // The seven Samba rows and the five WebDAV rows; storedName is the user
  // name of the stored session record (the account-name rows).
  static QList<SambaListModel> loadSambaArray(const QString &storedName);
  static QList<SambaListModel> loadWebDAVArray(const QString &storedName);

  static SambaRowGrouping sambaGrouping(SambaListModelItem item);
  static SambaRowGrouping webDAVGrouping(WebDAVListModelItem item);

  // The Samba help block's address lines, for the device's LAN address (a
  // port in the address is left out: the services run on their own ports).
  static QString sambaUserText(const QString &deviceIP);
  // The WebDAV help block, naming the stored session's user name and the
  // device's LAN address.
  static QString webDAVHelpText(const QString &storedName, const QString &deviceIP);
};

inline constexpr int kFileServiceTextMax = 64;
QString fileServiceText(const QString &text);

// The account's name from the data of a read: "alisname" when a text that
// is not empty, else "username", else the fallback (the signed-in user).
// The name is made fit for a label.
QString lanAccountName(const QJsonValue &data, const QString &fallback);
