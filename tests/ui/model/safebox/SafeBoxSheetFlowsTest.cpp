// The password sheets' requests: both resets (the menu's and the settings
// page's) check with their own texts, clean up in the same order after
// success, and leave everything alone after a refusal.
#include "ui/model/safebox/SafeBoxSheetFlows.h"

#include "fakes/FakeSafeBoxPorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <gtest/gtest.h>

namespace {

namespace rules = SafeBoxPasswordRules;

// Drives the reset and change flows against fakes and reads back what they did. Two logs hold the
// results: m_device.log has the requests sent, while m_log mixes the transfer fake's steps, the
// safeBoxReset signal and the caller's callback, so that their order among one another can be
// compared. A request stays open until a test calls answer() or fail(), and the clean-up or the
// refusal is checked after that.
class SafeBoxSheetFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_sheet.setObjectName("sheet");
    m_failures.setObjectName("failures");
    QObject::connect(&m_events, &AppEvents::safeBoxReset, [this] { m_log << "safeBoxReset"; });
  }
  SafeBoxSheetServices services() { return {&m_device, &m_transfers, &m_events, &m_toasts}; }

  safeboxfakes::FakeSafeBoxService m_device;
  QStringList m_log;
  // Takes m_log in its initialiser, so m_log must stay declared above it.
  safeboxfakes::FakeSafeBoxTransfers m_transfers{m_log};
  AppEvents m_events;
  testkit::RecordingToasts m_toasts;
  QObject m_sheet;
  QObject m_failures;
};

TEST_F(SafeBoxSheetFlowsTest, BothResetsCleanUpInOrderAndShowTheFirstSetupNext) {
  struct Flow {
    const char *name;
    SafeBoxSheetFlows::Rule rule;
    QString lengthText;
  };
  const Flow flows[] = {{"menu", rules::menuReset, rules::kLength},
                        {"settings", rules::settingsReset, rules::kOldLength}};
  for (const Flow &flow : flows) {
    SCOPED_TRACE(flow.name);
    m_log.clear();
    m_toasts.clear();
    m_device.log.clear();
    int done = 0;
    const auto reset = [&](const QString &password) {
      SafeBoxSheetFlows::reset(services(), &m_sheet, &m_failures, password, flow.rule, [&] {
        m_log << "done";
        ++done;
      });
    };
    // One password per rule: a space, nothing at all, and five characters. Of the three texts just
    // the last depends on the flow.
    reset("a b");
    reset("");
    reset("short");
    EXPECT_EQ(m_toasts.calls(),
              QStringList({"makeToast sheet " + rules::kHasSpace, "makeToast sheet " + rules::kEmpty,
                           "makeToast sheet " + flow.lengthText}));
    EXPECT_TRUE(m_device.log.isEmpty());
    reset("secret-1");
    m_device.fail("密码错误");
    EXPECT_EQ(m_toasts.calls().last(), "makeToast failures 密码错误");
    EXPECT_TRUE(m_log.isEmpty()) << "a refused reset cleans nothing up";
    reset("secret-1");
    m_device.answer();
    EXPECT_EQ(m_log, QStringList({"stopAndClear", "deleteRecords", "safeBoxReset", "done"}));
    // Two entries for five calls: the refused and the accepted attempt were sent, the three that
    // broke a rule were not.
    EXPECT_EQ(m_device.log, QStringList({"delete secret-1", "delete secret-1"}));
    EXPECT_EQ(done, 1);
  }
}

TEST_F(SafeBoxSheetFlowsTest, AChangeIsSentOnceTheRulesPass) {
  int changed = 0;
  // Five characters break the length rule, so just the second call leaves a request open.
  SafeBoxSheetFlows::change(services(), &m_sheet, "old-pass", "abcde", "abcde", [&] { ++changed; });
  SafeBoxSheetFlows::change(services(), &m_sheet, "old-pass", "new/pass.", "new/pass.", [&] { ++changed; });
  EXPECT_EQ(m_device.log, QStringList{"modify old-pass new/pass."});
  m_device.fail("密码错误");
  EXPECT_EQ(m_toasts.calls(),
            QStringList({"makeToast sheet " + rules::kNewLength, "makeToast sheet 密码错误"}));
  SafeBoxSheetFlows::change(services(), &m_sheet, "old-pass", "new/pass.", "new/pass.", [&] { ++changed; });
  m_device.answer();
  // Of the three calls one broke a rule, one was refused and one succeeded; the callback may run
  // for the last alone.
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(m_log.isEmpty()) << "a change touches no transfer";
}

}  // namespace
