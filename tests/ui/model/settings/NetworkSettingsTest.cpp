// The wired network pages over the recording fake: three reads and their
// failures, the bond dialog's checks and its exact "setwire" body, the reads
// after a success and none after a failure, and the address page's summary,
// fallback and silence after a transport error.
#include "ui/model/settings/network/SettingNetworkViewModels.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeWirePorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>

namespace NetworkSettingsTestFile {  // own names in a unity batch

namespace {

using wirefakes::lost;
using wirefakes::ok;
using wirefakes::refused;

// Drives the three wired view models by hand: a test calls a page method, answers the request that
// is now waiting in the fake device, and compares the call log, the toasts and the page's values.
// Replies arrive when the test gives them, oldest waiting request first, so the order of the
// answers decides which card is filled. The fakes belong to the fixture and are shared by the view
// models of one test, which is why logs are cleared before a later whole-list comparison.
class NetworkSettingsTest : public ::testing::Test {
 protected:
  // The object name is what the recorded toasts print, as in "makeToast view ...", so an expected
  // text also proves which view was told.
  NetworkSettingsTest() { m_view.setObjectName("view"); }
  // Hands out pointers to the fixture's own members; a page made as a local in a test body is gone
  // before them.
  WireServices services() { return {&m_device, &m_toasts, &m_clock}; }

  QObject m_view;
  wirefakes::FakeWireDevice m_device;
  testkit::RecordingToasts m_toasts;
  testkit::FakeScheduler m_clock;
};

TEST_F(NetworkSettingsTest, TheWiredPageReadsItsThreeInterfaces) {
  SettingAppNetWorkViewModel page(services());
  page.setView(&m_view);
  page.loadInterfaces();
  // The three reads are sent together, without waiting for a reply, and their order fixes the
  // record index: 0 is bond0, 1 is enp2s0, 2 is enp3s0.
  EXPECT_EQ(m_device.calls, QStringList({"getwire bond0", "getwire enp2s0", "getwire enp3s0"}));
  m_device.reads.answer(ok(R"({"SPEED":"1000","Duplex":"Full","MTU":1500,"model":"4","miimon":100})"));
  m_device.reads.answer(refused("请求异常"));
  m_device.reads.answer(ok(R"({"SPEED":"100","RUNNING":"RUNNING"})"));
  EXPECT_EQ(NetworkRules::bondCardTitle(page.record(0)), "1000 mbps全双工 1500MTU");
  EXPECT_EQ(NetworkRules::bondModeTitle(page.record(0).model), "动态链接聚合");
  EXPECT_EQ(page.record(1), SettingNetworkModel()) << "a failed read keeps the card";
  // This reply had no MTU and is still accepted, with the number shown as 0; a missing field is no
  // failure, unlike a field of the wrong type.
  EXPECT_EQ(NetworkRules::portCardMessage(page.record(2)), "100 mbps 0MTU");
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast view 请求异常"});
}

// A read that fills no card is told as a failure: the device's refusal and a
// lost request by the manager's text, a reply that came with nothing to read
// by the page's own, never by the success text that came with it.
TEST_F(NetworkSettingsTest, AReadThatFillsNoCardIsToldAsAFailure) {
  struct Case {
    const char *name;
    WireReply reply;
    QString toast;
  };
  // Starts from a successful reply and takes its data away, so the page has to notice the missing
  // object itself and can't rely on the success flag.
  WireReply withoutData = ok();
  withoutData.data = QJsonValue(QJsonValue::Undefined);
  const Case cases[] = {
      {"refused", refused("参数错误"), "参数错误"},
      {"no reply", lost(), "请求异常"},
      {"no data", withoutData, "读取网卡信息失败"},
      {"data not an object", ok("[1,2]"), "读取网卡信息失败"},
      {"text where a number belongs", ok(R"({"SPEED":"1000","MTU":"big"})"), "读取网卡信息失败"},
      {"number where a text belongs", ok(R"({"SPEED":1000,"MTU":1500})"), "读取网卡信息失败"},
      {"null where a text belongs", ok(R"({"SPEED":"1000","IP":null})"), "读取网卡信息失败"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SettingAppNetWorkViewModel page(services());
    page.setView(&m_view);
    m_toasts.clear();
    page.loadInterfaces();
    // Cards 0 and 2 get different speeds, so a reply that landed on the wrong card would show
    // below.
    m_device.reads.answer(ok(R"({"SPEED":"2000","MTU":1500})"));
    m_device.reads.answer(c.reply);
    m_device.reads.answer(ok(R"({"SPEED":"1000","MTU":1500})"));
    // The page is new, so its card must still equal a default record. In the "big" case the valid
    // SPEED "1000" is dropped too: a reply is taken whole or not at all.
    EXPECT_EQ(page.record(1), SettingNetworkModel()) << "the card keeps its values";
    EXPECT_EQ(page.record(0).SPEED, "2000");
    EXPECT_EQ(page.record(2).SPEED, "1000");
    EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast view " + c.toast});
  }
}

TEST_F(NetworkSettingsTest, TheBondDialogChecksThenSendsAndReports) {
  SettingNetworkModel bond0;
  bond0.model = "6";
  bond0.miimon = 100;
  SettingCreatNetworkViewModel dialog(services(), bond0);
  dialog.setView(&m_view);
  int bonded = 0;
  QObject::connect(&dialog, &SettingCreatNetworkViewModel::bonded, [&] { ++bonded; });
  EXPECT_EQ(dialog.modeTitle(), "适配器适应性负载均衡");
  EXPECT_EQ(dialog.miimon(), "100");

  // A failed check sends nothing, but it does start the waiting time in which the button is off.
  dialog.confirm("", "", "");
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast view 请输入Mii检测频率"});
  EXPECT_FALSE(dialog.sureEnabled());
  // These values would pass the checks, so an empty call log can come only from the waiting time.
  dialog.confirm("100", "1", "1");
  EXPECT_TRUE(m_device.calls.isEmpty()) << "the button is off until a second has passed";
  m_clock.advance(SettingCreatNetworkViewModel::kRetryMs);
  EXPECT_TRUE(dialog.sureEnabled());
  // The end of the waiting time also hides the toast.
  EXPECT_EQ(m_toasts.calls().last(), "forceHide");

  dialog.chooseMode("平衡策略");
  // Spaces are removed before the number is read: "1 2" becomes 12 in the body below, and the mode
  // chosen above becomes "2".
  dialog.confirm("1 2", "200", "300");
  ASSERT_EQ(m_device.calls.size(), 1);
  // The comparison is on exact text. QJsonObject writes its keys sorted, so the expected keys
  // stand in alphabetical order.
  EXPECT_EQ(m_device.calls[0],
            R"(setwire {"bond-downdelay":200,"bond-miimon":12,"bond-primary":"enp2s0/enp3s0",)"
            R"("bond-slaves":"enp2s0 enp3s0","bond-updelay":300,"iface":"bond0","model":"2"})");
  m_device.sets.answer(refused("请求异常"));
  EXPECT_EQ(bonded, 0);
  EXPECT_EQ(m_toasts.calls().last(), "makeToast view 请求异常");
  // Moves past the waiting time so that the press before can't hold this one back.
  m_clock.advance(SettingCreatNetworkViewModel::kRetryMs);
  dialog.confirm("12", "200", "300");
  m_device.sets.answer(ok("null"));  // "result" true without data
  EXPECT_EQ(bonded, 1);

  // The page reads again after a success, and only then.
  SettingAppNetWorkViewModel page(services());
  // Joined only now, so the confirms above caused no reads by this page.
  QObject::connect(&dialog, &SettingCreatNetworkViewModel::bonded, &page,
                   &SettingAppNetWorkViewModel::loadInterfaces);
  m_device.calls.clear();
  m_clock.advance(SettingCreatNetworkViewModel::kRetryMs);
  // A frequency of 0 is turned down before anything is sent, while the 1 used next is accepted.
  dialog.confirm("0", "1", "1");
  EXPECT_TRUE(m_device.calls.isEmpty());
  m_clock.advance(SettingCreatNetworkViewModel::kRetryMs);
  dialog.confirm("1", "1", "1");
  m_device.sets.answer(ok());
  // Entry 0 is the "setwire" itself, so mid(1) leaves what followed the success.
  EXPECT_EQ(m_device.calls.mid(1), QStringList({"getwire bond0", "getwire enp2s0", "getwire enp3s0"}));
}

TEST_F(NetworkSettingsTest, TheAddressPageFallsBackOnlyAfterARefusal) {
  {
    SettingNetworkViewModel page(services());
    page.loadNetworkInfo();
    m_device.summaries.answer(ok(R"({"IPAddress":"127.0.0.1","NetMask":"255.0.0.0"})"));
    ASSERT_EQ(page.rows().size(), 7);
    EXPECT_EQ(page.rows()[0].second, "127.0.0.1");
    // A field that the summary lacks is shown as "-".
    EXPECT_EQ(page.rows()[2].second, "-");
    // A good summary is enough: no second request follows it.
    EXPECT_EQ(m_device.calls, QStringList{"infowire"});
  }
  {
    SettingNetworkViewModel page(services());
    page.loadNetworkInfo();
    m_device.summaries.answer(refused());
    // The refusal made the page ask for the configuration. Its fields sit one level deeper, in a
    // "data" object within the reply's own data, and the address lands in row 5, where the summary
    // had it in row 0.
    m_device.configurations.answer(ok(R"({"result":true,"data":{"NetMode":"DHCP","IPAddress":"10.1.1.5"}})"));
    EXPECT_EQ(page.rows()[5].second, "10.1.1.5");
    EXPECT_EQ(page.rows()[1].second, "");
  }
  SettingNetworkViewModel page(services());
  // Drops the calls of the two pages above, so the check below counts this page's requests alone.
  m_device.calls.clear();
  page.loadNetworkInfo();
  m_device.summaries.answer(lost());
  EXPECT_EQ(m_device.calls, QStringList{"infowire"});
  EXPECT_TRUE(page.rows().isEmpty());
}

}  // namespace

}  // namespace NetworkSettingsTestFile
