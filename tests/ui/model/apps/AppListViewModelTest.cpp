// The tools list and the tools page: the sections per administrator value,
// what a click does, the tabs, the local-mode refusal and the Xunlei road
// with the address it opens.
#include "ui/model/apps/AppListTipsViewModel.h"
#include "ui/model/apps/AppListViewModel.h"

#include "fakes/FakeAppsPorts.h"
#include "fakes/FakeHomePorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeSharePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

using appsfakes::AnsweringXunleiService;
using appsfakes::RecordingAppGate;
using appsfakes::RecordingUrlOpener;

// Flattens each section to one string, its title followed by its tool titles, so a wrong order, a
// missing tool and a tool in the wrong section all fail the same comparison. Each section must
// hold at least one record, since the title is read from the first.
QStringList titles(const QList<AppListSection> &sections) {
  QStringList out;
  for (const AppListSection &section : sections) {
    QStringList tools;
    for (const AppListRecord &record : section) tools << record->title;
    out << section.first()->sectionTitle + ": " + tools.join(',');
  }
  return out;
}

TEST(AppListSectionsTest, ToolsByAdministratorValue) {
  const QStringList all{"常用工具: 离线下载,Samba,WebDAV,本地模式,记事本",
                        "三方工具: 百度网盘,doru,迅雷下载"};
  const QStringList user{"常用工具: Samba,WebDAV,本地模式,记事本", "三方工具: 迅雷下载"};
  // The positive values 1 and 2 give the full list; 0 and -1 both give the one without 离线下载, 百度网盘
  // and doru.
  const struct {
    qint64 admin;
    QStringList expected;
  } cases[] = {{1, all}, {2, all}, {0, user}, {-1, user}};
  for (const auto &c : cases)
    EXPECT_EQ(titles(AppListViewModel::mySectionArray(c.admin)), c.expected) << c.admin;
}

TEST(AppListSectionsTest, RecordsCarryTheirRowAndFirstTab) {
  const auto sections = AppListViewModel::mySectionArray(1);
  // The positions follow the administrator's list in the test above. These two tools share a
  // detail text but differ in code, so the text cannot tell them apart.
  const AppListRecord offline = sections[0][0];
  const AppListRecord doru = sections[1][1];
  EXPECT_EQ(offline->detailTitle, doru->detailTitle);
  EXPECT_EQ(offline->detailTitle, "磁力种子下载工具");
  EXPECT_EQ(offline->code, "download");
  EXPECT_EQ(doru->code, "owapp");
  EXPECT_EQ(doru->type, AppToolKind::AppDownload);
  // This is Samba, which carries no code; the click test below shows that such a tool still goes
  // through the gate, logged as a bare "check ".
  EXPECT_TRUE(sections[0][1]->code.isEmpty());
  for (const auto &section : sections)
    for (const auto &record : section) EXPECT_FALSE(record->isSelect);
  // A fresh list each call: no record is shared between two builds.
  EXPECT_NE(AppListViewModel::mySectionArray(1)[0][0], offline);

  const auto tips = AppListViewModel::tipsArray();
  // A hard assertion, because tips[0] below would be out of range on an empty list.
  ASSERT_EQ(tips.size(), 1);
  EXPECT_EQ(tips[0]->title, "工具");
  EXPECT_EQ(tips[0]->type, AppToolKind::Tools);
  EXPECT_TRUE(tips[0]->isSelect);
}

TEST(AppListSectionsTest, KindsFromRawValues) {
  for (int raw : {0, 1, 3, 4, 5, 6, 9, 10, 12}) EXPECT_EQ(static_cast<int>(*appToolKind(raw)), raw);
  // Refusal covers gaps as well as the ends: 2, 7, 8 and 11 lie between accepted values, while -1
  // and 13 lie outside them. 14 is in neither list, so this test says nothing about it.
  for (int raw : {-1, 2, 7, 8, 11, 13, 15, 16}) EXPECT_FALSE(appToolKind(raw)) << raw;
}

// A loginMode of 1 is a local-mode session in the tests below, 0 an online one. The loopback base
// url matters to the Xunlei tests, which expect its host and port in the opened address in place
// of the device's own.
UserInfo user(qint64 admin, qint64 loginMode = 0) {
  UserInfo record;
  record.setAdmin(admin);
  record.setLoginMode(loginMode);
  record.setUserName(QStringLiteral("alice"));
  record.setUid(QStringLiteral("uid-7"));
  record.setBaseUrl(QStringLiteral("http://127.0.0.1:43210"));
  return record;
}

TEST(AppListViewModelTest, ClickGivesToastOrCheckThenTool) {
  // In each row, log is the gate's calls followed by the toasts, and chosen tells whether
  // toolChosen fired. A refused click never reaches the gate, so its log holds the toast alone.
  const struct {
    qint64 admin;
    AppToolKind kind;
    QStringList log;
    bool chosen;
  } cases[] = {
      {0, AppToolKind::Offline, {"toast 非管理员无法使用此功能"}, false},
      {-1, AppToolKind::Baidu, {"toast 非管理员无法使用此功能"}, false},
      {0, AppToolKind::Samba, {"check "}, true},
      {1, AppToolKind::Offline, {"check download"}, true},
      {1, AppToolKind::AppDownload, {"check owapp"}, true},
      {1, AppToolKind::LocalMode, {"check "}, true},
  };
  for (const auto &c : cases) {
    sessionfakes::FakeSessionFacts session;
    // Loaded as an administrator so that the list contains every kind in the table. With a value
    // of 0 at this point Offline and Baidu would be missing and tapped would stay empty.
    session.record = user(1);
    testkit::RecordingToasts toasts;
    QStringList log;
    RecordingAppGate gate(log);
    AppListViewModel model({&session, &toasts, &gate});
    model.load();
    // The rights changed after the list was built: the click asks again.
    session.record = user(c.admin);
    AppListRecord chosen;
    QObject::connect(&model, &AppListViewModel::toolChosen, [&](const AppListRecord &r) { chosen = r; });
    AppListRecord tapped;
    // The record has to come from the model's own sections: a second build would give other
    // records, and the comparison of chosen with tapped at the end would fail.
    for (const auto &section : model.sections())
      for (const auto &record : section)
        if (record->type == c.kind) tapped = record;
    ASSERT_TRUE(tapped);
    model.tapTool(tapped);
    // No container was set on this model, so its toasts are recorded against null; the prefix is
    // shortened to match the table.
    for (QString call : toasts.calls()) log << call.replace("makeToast null ", "toast ");
    EXPECT_EQ(log, c.log) << static_cast<int>(c.kind);
    EXPECT_EQ(chosen == tapped, c.chosen);
  }
}

TEST(AppListViewModelTest, ToolOpensOnlyWhenTheCheckPasses) {
  sessionfakes::FakeSessionFacts session;
  session.record = user(1);
  QStringList log;
  RecordingAppGate gate(log);
  // With hold set the gate does not answer at once, which lets the test look between the check and
  // its result. Record [1][0] is 百度网盘, which an administrator may open.
  gate.hold = true;
  AppListViewModel model({&session, nullptr, &gate});
  model.load();
  int chosen = 0;
  QObject::connect(&model, &AppListViewModel::toolChosen, [&] { ++chosen; });
  model.tapTool(model.sections()[1][0]);
  EXPECT_EQ(chosen, 0);
  gate.pass();
  EXPECT_EQ(chosen, 1);
}

// ---- The tools page ---------------------------------------------------------------

class AppListTipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session.record = user(1);
    m_container.setObjectName("page");
    m_page.setContainer(&m_container);
    // Built once per test and kept, because the page sets isSelect on the very record it is given.
    // Building a new list for each lookup would lose those marks.
    m_tools = AppListViewModel::mySectionArray(1);
    // A signal without a kind is written as -1, which is no valid kind; 0 would not do, since that
    // is the value of Tools.
    QObject::connect(&m_page, &AppListTipsViewModel::screenShown,
                     [this](std::optional<AppToolKind> kind) { m_shown << (kind ? int(*kind) : -1); });
  }
  AppListRecord tool(AppToolKind kind) const {
    for (const auto &section : m_tools)
      for (const auto &record : section)
        if (record->type == kind) return record;
    // A kind that is not in the list gives an empty record. Tests read fields straight from the
    // result, so they must ask for kinds the administrator's list contains.
    return {};
  }
  QStringList tabTitles() const {
    QStringList out;
    // The star marks the selected tab, so one list comparison covers titles, order and selection.
    for (const auto &tab : m_page.tabs()) out << tab->title + (tab->isSelect ? "*" : "");
    return out;
  }

  sessionfakes::FakeSessionFacts m_session;
  testkit::RecordingToasts m_toasts;
  homefakes::FakeHomeDialogs m_dialogs;
  // Shared by the gate, the Xunlei service and the opener, so the order of calls across the three
  // can be compared in one list. It has to stay above them, and all the ports above m_page, since
  // members are built in the order they are declared.
  QStringList m_log;
  RecordingAppGate m_gate{m_log};
  AnsweringXunleiService m_xunlei{m_log};
  RecordingUrlOpener m_opener{m_log};
  sharefakes::RecordingClipboard m_clipboard;
  QObject m_container;
  AppListTipsViewModel m_page{
      {&m_session, &m_toasts, &m_dialogs, &m_gate, &m_xunlei, &m_opener, &m_clipboard}};
  QList<AppListSection> m_tools;
  QList<int> m_shown;
};

TEST_F(AppListTipsTest, TabsOpenOnceCloseToTheLastAndKeepTheFirst) {
  EXPECT_EQ(tabTitles(), QStringList{"工具*"});
  m_page.openTool(tool(AppToolKind::Offline));
  m_page.openTool(tool(AppToolKind::LocalMode));
  // The tool already has a tab, so this selects that tab instead of adding a third.
  m_page.openTool(tool(AppToolKind::Offline));
  EXPECT_EQ(tabTitles(), (QStringList{"工具", "离线下载*", "本地模式"}));
  // The tile shares the tab's record, so its mark follows.
  EXPECT_TRUE(tool(AppToolKind::Offline)->isSelect);
  m_page.openTool(tool(AppToolKind::Samba));
  // Moves the selection away from the last tab, so the close that follows removes a tab that is
  // not the selected one. The page goes to the last tab, Samba, all the same.
  m_page.selectTab(1);
  m_page.closeTab(tool(AppToolKind::LocalMode));
  EXPECT_EQ(tabTitles(), (QStringList{"工具", "离线下载", "Samba*"}));
  EXPECT_FALSE(tool(AppToolKind::LocalMode)->isSelect);
  // The first tab is the tools page itself. Closing it is ignored: three tabs remain and no screen
  // is reported.
  m_page.closeTab(m_page.tabs()[0]);
  EXPECT_EQ(m_page.tabs().size(), 3);
  m_page.closeTab(tool(AppToolKind::Samba));
  m_page.closeTab(tool(AppToolKind::Offline));
  EXPECT_EQ(tabTitles(), QStringList{"工具*"});
  // Raw kinds in the order shown: Offline 1, LocalMode 5 and Offline 1 from the first three opens,
  // Samba 3, Offline 1 from selectTab(), Samba 3 after LocalMode closes, Offline 1 after Samba
  // closes, and Tools 0 once Offline closes too.
  EXPECT_EQ(m_shown, (QList<int>{1, 5, 1, 3, 1, 3, 1, 0}));
  EXPECT_EQ(m_page.shownKind(), AppToolKind::Tools);
}

TEST_F(AppListTipsTest, XunleiAddsNoTab) {
  m_page.openTool(tool(AppToolKind::Offline));
  m_page.openTool(tool(AppToolKind::Xunlei));
  EXPECT_EQ(tabTitles(), (QStringList{"工具", "离线下载*"}));
  // The request is left unanswered, so the road stops at its first step. The Offline tool opened
  // before it writes nothing to this log.
  EXPECT_EQ(m_log, QStringList{"xunlei auth"});
}

// A refused tool says why in a sheet and opens no tab over an empty area.
TEST_F(AppListTipsTest, LocalModeSessionRefusesBaiduAndAppDownloads) {
  // A refusal needs both conditions: Offline opens in a local-mode session, and Baidu and
  // AppDownload open in an online one.
  const struct {
    qint64 loginMode;
    AppToolKind kind;
    bool refused;
  } cases[] = {{1, AppToolKind::Baidu, true},
               {1, AppToolKind::AppDownload, true},
               {1, AppToolKind::Offline, false},
               {0, AppToolKind::Baidu, false},
               {0, AppToolKind::AppDownload, false}};
  for (const auto &c : cases) {
    m_session.record = user(1, c.loginMode);
    m_dialogs.calls.clear();
    // Tabs opened in earlier rounds stay, so each round goes back to the tools tab first. A
    // refusal must then leave Tools shown and the row of tabs equal to before.
    m_page.selectTab(0);
    const QStringList before = tabTitles();
    m_page.openTool(tool(c.kind));
    EXPECT_EQ(tool(c.kind)->isSelect, !c.refused);
    EXPECT_EQ(m_page.shownKind(), c.refused ? std::optional(AppToolKind::Tools) : std::optional(c.kind));
    if (c.refused) EXPECT_EQ(tabTitles(), before) << "no tab for a refused tool";
    EXPECT_EQ(
        m_dialogs.calls,
        c.refused
            ? QStringList{"confirm 功能不可用 在本地模式下，该功能不可用，请使用在线账号登陆。 cancel:0"}
            : QStringList{});
  }
}

using UrlReply = std::optional<std::optional<QJsonValue>>;

// The two levels of optional mean different things: an empty outer one says the address is not
// asked for, an empty inner one says it was asked for and no data came. std::in_place fills the
// outer level explicitly, so a plain std::nullopt and UrlReply(std::in_place, std::nullopt) stay
// apart.
UrlReply urlReply(const QJsonValue &data) {
  return UrlReply(std::in_place, data);
}

// An empty list gives an empty object, which stands for a reply with the key missing and is not
// the same as no reply.
QJsonValue object(std::initializer_list<std::pair<QString, QJsonValue>> pairs) {
  QJsonObject o;
  for (const auto &[k, v] : pairs) o.insert(k, v);
  return o;
}

TEST_F(AppListTipsTest, XunleiRoad) {
  // The device reports its own host and port here. The expected "open" line keeps the path and the
  // query, %26 included, but puts the session's base url in front.
  const QString page = "http://10.0.0.9:9000/webman/etm/index.html?uid=7&t=a%26b";
  // The road is auth, gate check for etm, address request, open, and each row stops it at one
  // point. Auth passes on the number 1; 0, the text "1" and a missing key end with the no-right
  // toast before the gate is asked. An address that is a number, missing or more than 100000
  // characters long ends with the bad-address toast, and nothing is opened.
  const struct {
    const char *name;
    std::optional<QJsonValue> auth;
    QString authMessage;
    std::optional<std::optional<QJsonValue>> url;  // asked only when the auth passes
    QStringList log;
    // Text of the last toast; when empty, the road ends by hiding the spinner without a message.
    QString toast;
  } cases[] = {
      {"no auth answer", std::nullopt, "请求异常", std::nullopt, {"xunlei auth"}, "请求异常"},
      {"auth 0",
       object({{"auth", 0}}),
       {},
       std::nullopt,
       {"xunlei auth"},
       AppListTipsViewModel::kXunleiNoRight},
      {"auth as text",
       object({{"auth", "1"}}),
       {},
       std::nullopt,
       {"xunlei auth"},
       AppListTipsViewModel::kXunleiNoRight},
      {"auth missing", object({}), {}, std::nullopt, {"xunlei auth"}, AppListTipsViewModel::kXunleiNoRight},
      {"opens",
       object({{"auth", 1}}),
       {},
       urlReply(object({{"url", page}})),
       {"xunlei auth", "check etm", "xunlei url",
        "open http://127.0.0.1:43210/webman/etm/index.html?uid=7&t=a%26b"},
       {}},
      {"no url answer",
       object({{"auth", 1}}),
       {},
       UrlReply(std::in_place, std::nullopt),
       {"xunlei auth", "check etm", "xunlei url"},
       "请求异常"},
      {"url not text",
       object({{"auth", 1}}),
       {},
       urlReply(object({{"url", 5}})),
       {"xunlei auth", "check etm", "xunlei url"},
       AppListTipsViewModel::kXunleiBadAddress},
      {"url missing",
       object({{"auth", 1}}),
       {},
       urlReply(object({})),
       {"xunlei auth", "check etm", "xunlei url"},
       AppListTipsViewModel::kXunleiBadAddress},
      {"url huge",
       object({{"auth", 1}}),
       {},
       urlReply(object({{"url", "http://x/p?a=" + QString(100000, 'a')}})),
       {"xunlei auth", "check etm", "xunlei url"},
       AppListTipsViewModel::kXunleiBadAddress},
  };
  for (const auto &c : cases) {
    m_log.clear();
    m_toasts.clear();
    m_page.openTool(tool(AppToolKind::Xunlei));
    // The order of the answers matters: the address request does not exist until the auth answer
    // has passed, so a row without url gives one answer only.
    m_xunlei.answer(c.auth, c.authMessage);
    if (c.url) m_xunlei.answer(*c.url, "请求异常");
    EXPECT_EQ(m_log, c.log) << c.name;
    EXPECT_TRUE(m_xunlei.open.empty()) << c.name;
    // A hard assertion, because first() and last() below need at least one entry.
    ASSERT_FALSE(m_toasts.calls().isEmpty()) << c.name;
    EXPECT_EQ(m_toasts.calls().first(), "showSpinner page") << c.name;
    EXPECT_EQ(m_toasts.calls().last(), c.toast.isEmpty() ? QString("hide") : "makeToast page " + c.toast)
        << c.name;
  }
}

// No browser starts: a sheet says so and offers the address, which its
// button puts on the clipboard.
TEST_F(AppListTipsTest, XunleiWithoutABrowserOffersTheAddress) {
  m_opener.browserStarts = false;
  const QString address = "http://127.0.0.1:43210/webman/etm/index.html?uid=7&t=a%26b";
  // Cancel goes first and the clipboard is not emptied between rounds, so a single copied text at
  // the end shows that cancelling copied nothing.
  for (int code : {IDialogs::kCancel, IDialogs::kOk}) {
    m_dialogs.calls.clear();
    m_toasts.clear();
    m_page.openTool(tool(AppToolKind::Xunlei));
    m_xunlei.answer(object({{"auth", 1}}), {});
    m_xunlei.answer(object({{"url", "http://10.0.0.9:9000/webman/etm/index.html?uid=7&t=a%26b"}}));
    EXPECT_EQ(m_dialogs.calls,
              QStringList{"confirm 无法打开浏览器 "
                          "没有可以打开迅雷下载页面的浏览器，请复制下面的地址，在浏览器中打开：\n" +
                          address + " cancel:1 ok:复制地址"});
    m_dialogs.answer(code);
  }
  EXPECT_EQ(m_clipboard.texts, QStringList{address}) << "only the copy button copies";
  // The toasts are emptied at the start of each round, so this one belongs to the round that
  // pressed the copy button.
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page 复制成功");
}

TEST(XunleiPageAddressTest, RebuiltOnTheBaseUrlWithAnEncodedQuery) {
  // FullyEncoded keeps the percent escapes visible, so a value such as a%26b can be told from two
  // parameters. A refused address comes back as "none".
  const auto address = [](const QString &base, const QJsonValue &url) {
    const auto built = AppListTipsViewModel::xunleiPageAddress(base, QJsonObject{{"url", url}});
    return built ? built->toString(QUrl::FullyEncoded) : QStringLiteral("none");
  };
  const struct {
    const char *base;
    QJsonValue url;
    const char *expected;
  } cases[] = {
      // The LAN address and a tunnel's loopback port: the device as reached.
      {"http://192.168.1.5:8080", "https://10.0.0.1:9000/etm/index.html?a=1&b=2#top",
       "http://192.168.1.5:8080/etm/index.html?a=1&b=2"},
      {"http://127.0.0.1:43210", "http://10.0.0.1/etm?a=1", "http://127.0.0.1:43210/etm?a=1"},
      {"https://127.0.0.1:8443/", "http://10.0.0.1/etm?a=1", "https://127.0.0.1:8443/etm?a=1"},
      // Values holding the delimiters stay one value each.
      {"http://127.0.0.1:1", "http://d/etm?v=a%26b%3Dc%23d&w=x%20y",
       "http://127.0.0.1:1/etm?v=a%26b%3Dc%23d&w=x%20y"},
      // What cannot be used opens nothing.
      {"http://127.0.0.1:1", "http://[::1/etm?a=1", "none"},
      {"http://127.0.0.1:1", "not an address", "none"},
      {"http://127.0.0.1:1", "http://d/etm", "none"},
      {"http://127.0.0.1:1", "http://d?a=1", "none"},
      {"http://127.0.0.1:1", 12, "none"},
      {"ftp://127.0.0.1:1", "http://d/etm?a=1", "none"},
      {"javascript:alert(1)", "http://d/etm?a=1", "none"},
      {"", "http://d/etm?a=1", "none"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(address(c.base, c.url), c.expected) << c.base << " " << c.url.toString().toStdString();

  const auto built = AppListTipsViewModel::xunleiPageAddress(
      "http://127.0.0.1:1", QJsonObject{{"url", "http://d/etm?v=a%26b%3Dc%23d&w=1"}});
  ASSERT_TRUE(built);
  const QUrlQuery query(*built);
  // Decoding happens here, after the split into parameters. Had the escapes been undone while the
  // address was built, v would end at the & and the # would start a fragment, taking w with it.
  EXPECT_EQ(query.queryItemValue("v", QUrl::FullyDecoded), "a&b=c#d");
  EXPECT_EQ(query.queryItemValue("w"), "1");
  EXPECT_TRUE(built->fragment().isEmpty());
}

}  // namespace
