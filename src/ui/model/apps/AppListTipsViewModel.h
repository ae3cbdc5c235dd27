#pragma once
// The tools page of the apps mode: a strip of tabs over a child area. The
// first tab "工具" shows the tools list; opening a tool adds its tab at the
// end (or selects the tab it has) and shows its screen; every tab but the
// first can be closed, after which the last tab is selected. Baidu netdisk
// and app downloads are refused in a local-mode session with a sheet that
// says why; no tab opens for them (a tab over an empty area would say
// nothing). The Xunlei tool opens no tab: the device is asked whether the
// user may use Xunlei, its app is checked, and the address of its web page,
// rebuilt on the session's base URL, opens in the browser. When no browser
// starts, a sheet says so and shows the address, and its button puts the
// address on the clipboard.
//
// The Xunlei address keeps the path and the query items the device gives
// and puts them on the session's base URL (scheme http or https, host and
// port: the device as this client reaches it, on the LAN or through the
// tunnel). Every query item is written percent-encoded, so a value holding
// "&", "#" or "=" stays one value. An address that cannot be parsed, or has
// no path or no query, opens nothing. The address is logged without its
// query.
//
// Services come through the constructor and outlive the model.
//
// Threading: main thread only; every completion is guarded.

#include "ui/model/apps/AppListViewModel.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class IClipboard;
class IDialogs;
class IToasts;
class IUrlOpener;

class AppListTipsViewModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kUnavailableTitle = QStringLiteral("功能不可用");
  static inline const QString kUnavailableMessage =
      QStringLiteral("在本地模式下，该功能不可用，请使用在线账号登陆。");
  static inline const QString kXunleiNoRight =
      QStringLiteral("你的使用权限尚未开启，请设备管理员\n在“我的-->用户管理”下为你打开“允许使用迅雷下载”");
  static inline const QString kXunleiBadAddress = QStringLiteral("无法打开迅雷下载页面");
  static inline const QString kNoBrowserTitle = QStringLiteral("无法打开浏览器");
  static inline const QString kNoBrowserMessage =
      QStringLiteral("没有可以打开迅雷下载页面的浏览器，请复制下面的地址，在浏览器中打开：\n");
  static inline const QString kCopyAddress = QStringLiteral("复制地址");
  static inline const QString kClose = QStringLiteral("关闭");
  static inline const QString kCopied = QStringLiteral("复制成功");
  // Longest device text shown in a toast.
  static constexpr int kMaxMessage = 200;

  struct Services {
    ISessionFacts *session = nullptr;
    IToasts *toasts = nullptr;
    IDialogs *dialogs = nullptr;
    IToolAppGate *gate = nullptr;
    IXunleiService *xunlei = nullptr;
    IUrlOpener *opener = nullptr;
    IClipboard *clipboard = nullptr;
  };

  // The address of the Xunlei page: the returned address's path and query
  // on the base URL; nothing when either cannot be used.
  static std::optional<QUrl> xunleiPageAddress(const QString &baseUrl, const QJsonValue &data);

  explicit AppListTipsViewModel(Services services, QObject *parent = nullptr);

  // Where the spinner, the toasts and the sheet go.
  void setContainer(QObject *container) { m_container = container; }

  const QList<AppListRecord> &tabs() const { return m_tabs; }
  // The kind whose screen the child area shows; nothing: an empty area.
  std::optional<AppToolKind> shownKind() const { return m_shown; }
  // The index of the selected tab, -1 for none.
  int selectedIndex() const;

  // The open-tool handler (the tools list's choice).
  void openTool(const AppListRecord &record);
  // Selects the tab at index (a click on the tab).
  void selectTab(int index);
  // Closes every tab of the record's kind and selects the last tab; the
  // first tab never closes.
  void closeTab(const AppListRecord &record);

 signals:
  void tabsChanged();
  // A tab was selected: the child area shows kind's screen (which may read
  // the device afresh); nothing: every screen hidden.
  void screenShown(std::optional<AppToolKind> kind);

 private:
  void runXunlei();
  void xunleiAllowed(const std::optional<QJsonValue> &data, const QString &message);
  void xunleiAddress(const std::optional<QJsonValue> &data, const QString &message);
  void offerAddress(const QUrl &address);
  bool refusedHere(AppToolKind kind) const;
  void showRefusal();
  void toast(const QString &message);

  Services m_services;
  QList<AppListRecord> m_tabs;
  std::optional<AppToolKind> m_shown;
  QObject *m_container = nullptr;
};
