/*
 * Builds the fixed row lists, card grouping and help texts of the Samba and WebDAV pages, and
 * cleans text for display. Each loader numbers its rows by position, so list order and enum order
 * must stay the same. Names and addresses pass through fileServiceText() before they enter a row
 * or a help text, and addresses first lose their port in serviceHost(). Everything here is
 * computed from the arguments, with no state kept between calls.
 */
#include "ui/model/settings/services/SambaListModel.h"

#include <QJsonObject>
#include <QUrl>

std::optional<SambaListModelItem> sambaListModelItemOf(qint64 raw) {
  // The range is tested on the 64-bit value before the cast, so a huge number can't wrap into a
  // valid kind. 6 gives Help; 7 and -1 give nothing. Help must stay the last enumerator for this
  // bound to hold.
  if (raw < 0 || raw > static_cast<int>(SambaListModelItem::Help)) return std::nullopt;
  return static_cast<SambaListModelItem>(raw);
}

std::optional<WebDAVListModelItem> webDAVListModelItemOf(qint64 raw) {
  if (raw < 0 || raw > static_cast<int>(WebDAVListModelItem::Help)) return std::nullopt;
  return static_cast<WebDAVListModelItem>(raw);
}

namespace {

// The host of the device's address: an address signed in to with a port
// ("192.168.1.5:8080", "[fe80::1]:8080") names the device's web port, which
// is neither the Samba nor the WebDAV service's; those run on the host itself.
QString serviceHost(const QString &deviceIP) {
  const QUrl url(QStringLiteral("http://") + deviceIP, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.port() == -1) return deviceIP;
  const QString host = url.host();
  // QUrl::host() gives an IPv6 address without its brackets, so "[fe80::1]:8080" yields "fe80::1".
  // They are put back because webDAVHelpText() appends ":5005", which would otherwise run into the
  // address.
  return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// Leaves item and webItem at their defaults; the loaders set the one for their page afterwards.
SambaListModel row(QString title, QString detail, QString right, bool isSwitch, bool isRow) {
  SambaListModel m;
  m.title = std::move(title);
  m.detail = std::move(detail);
  m.rightT = std::move(right);
  m.isSwitch = isSwitch;
  m.isRow = isRow;
  return m;
}

}  // namespace

QList<SambaListModel> SambaListViewModel::loadSambaArray(const QString &storedName) {
  const QString folders = QStringLiteral("Samba访问路径设置");
  QList<SambaListModel> rows{
      row(QStringLiteral("Samba协议"), {}, {}, true, false),
      row(QStringLiteral("匿名访问"), QStringLiteral("开启后可以免账号密码访问个人云数据，不建议开启数据"),
          {}, true, false),
      row(QStringLiteral("主动扫描"), QStringLiteral("开启后您可以在局域网内扫描发现个人云"), {}, true,
          false),
      row(QStringLiteral("Samba账号"), {}, fileServiceText(storedName), false, false),
      row(QStringLiteral("Samba修改密码"), QStringLiteral("可修改Samba账号的密码"), {}, false, true),
      row(folders, {}, {}, false, true),
      row(folders, {}, {}, false, true),
  };
  // Position becomes the kind: row 0 is Service, row 5 Folders and row 6 Help, although the last
  // two share a title. SambaMainViewModel also uses the kind as an index into this list, so a row
  // inserted or moved here needs the same change in the enum.
  for (int i = 0; i < rows.size(); ++i) rows[i].item = static_cast<SambaListModelItem>(i);
  return rows;
}

QList<SambaListModel> SambaListViewModel::loadWebDAVArray(const QString &storedName) {
  QList<SambaListModel> rows{
      row(QStringLiteral("开启WebDAV服务"),
          QStringLiteral("开启后可在电脑上挂载家庭存储为网络磁盘，开启更多玩法"), {}, true, false),
      row(QStringLiteral("WebDAV专用端口: 5005"), {}, {}, false, false),
      row(QStringLiteral("用户名"), {}, fileServiceText(storedName), false, false),
      row(QStringLiteral("修改访问密码"), {}, {}, false, true),
      row(QStringLiteral("Samba访问路径设置"), {}, {}, false, true),
  };
  // Same numbering for the five WebDAV rows, the last one becoming Help. Only webItem is set; item
  // keeps its default and means nothing on this page.
  for (int i = 0; i < rows.size(); ++i) rows[i].webItem = static_cast<WebDAVListModelItem>(i);
  return rows;
}

SambaRowGrouping SambaListViewModel::sambaGrouping(SambaListModelItem item) {
  using I = SambaListModelItem;
  // Gives two cards, Service to Scan and Account to Folders. Guest and Password lie inside a card
  // and get neither flag, as does Help.
  return {item == I::Service || item == I::Account, item == I::Scan || item == I::Folders};
}

SambaRowGrouping SambaListViewModel::webDAVGrouping(WebDAVListModelItem item) {
  using I = WebDAVListModelItem;
  // Two cards of two rows: Service with Port, and Account with Password.
  return {item == I::Service || item == I::Account, item == I::Port || item == I::Password};
}

// How this platform's file managers reach a share: their "connect to
// server" (GNOME Files: 其他位置, Dolphin and others: the address bar).
QString SambaListViewModel::sambaUserText(const QString &deviceIP) {
  return QStringLiteral("    * 在文件管理器中打开“连接到服务器”（或在地址栏中）\n    * 输入 ") +
         QStringLiteral("smb://") + fileServiceText(serviceHost(deviceIP)) +
         QStringLiteral("\n    * 输入局域网账号和密码");
}

// The service speaks plain HTTP on its port: file managers name that dav://
// (davs:// is WebDAV over HTTPS).
QString SambaListViewModel::webDAVHelpText(const QString &storedName, const QString &deviceIP) {
  const QString host = fileServiceText(serviceHost(deviceIP));
  return QStringLiteral(
             "    "
             "1.WebDAV可以简单理解为一个文件存储服务，允许其他支持WebDAV协议的应用连接到个人云，并对存储的"
             "文件进行读写。\n    2.通过WebDAV协议访问个人云时，需验证局域网账号和密码，当前账号为") +
         fileServiceText(storedName) +
         QStringLiteral(
             "，密码使用局域网账号密码。\n    3. 通过其他设备访问\n    （1）在电脑的文件管理器中访问\n"
             "        * 在文件管理器中打开“连接到服务器”（或在地址栏中）\n        * 输入 dav://") +
         host + QStringLiteral(":5005") +
         QStringLiteral(
             "\n        * 输入局域网账号和密码\n    （2）其他应用或客户端中访问\n        "
             "可在其他支持WebDAV协议的应用或客户端中，连接Marvek家庭存储的WebDAV服务，访问地址为 http://") +
         host + QStringLiteral(":5005。") +
         QStringLiteral(
             "\n    *Windows自带的WebDAV客户端默认不在未加密的连接上发送密码，需修改注册表后才能访问。");
}

QString fileServiceText(const QString &text) {
  QString out;
  out.reserve(qMin(text.size(), kFileServiceTextMax));
  for (const QChar c : text) {
    // The limit counts kept UTF-16 units, so dropped characters use none of it. With 63 letters
    // followed by an emoji, the emoji's first half becomes unit 64, the loop stops, and the chop
    // below leaves 63.
    if (out.size() >= kFileServiceTextMax) break;
    const auto cat = c.category();
    // Line breaks are control characters, so a name can't split a label or a help text into extra
    // lines. Format characters include the invisible marks that change text direction.
    if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line ||
        cat == QChar::Separator_Paragraph)
      continue;
    out.append(c);
  }
  // A pair cut in half at the limit is not kept.
  if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
  return out;
}

QString lanAccountName(const QJsonValue &data, const QString &fallback) {
  // Data that is not an object, such as the empty value SafeLANSettingModel passes after a failed
  // read, becomes an empty object and leads to the fallback.
  const QJsonObject object = data.toObject();
  for (const char *key : {"alisname", "username"}) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isString()) {
      const QString name = fileServiceText(v.toString());
      // Tested after cleaning, so a name made only of control characters also moves on to the next
      // key. {"alisname": "", "username": "nas1"} gives "nas1".
      if (!name.isEmpty()) return name;
    }
  }
  return fileServiceText(fallback);
}
