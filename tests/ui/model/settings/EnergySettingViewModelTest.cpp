// The energy page's logic: the rows per model, the four loads in any order,
// the switches with their exact requests, the exclusion of timed sleep and
// automatic sleep, the automatic-sleep row and the schedule editors.
#include "ui/model/settings/energy/EnergySettingViewModel.h"

#include "fakes/FakeEnergyPorts.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/RecordingToasts.h"

#include <gtest/gtest.h>

namespace EnergySettingViewModelTestFile {  // own names in a unity batch

namespace {

using energyfakes::ok;
using energyfakes::okJson;
using energyfakes::refused;
using Row = EnergySettingViewModel::Row;

// Drives a real view model through fake ports that record requests, dialogs and toasts as text. A
// request stays open until the test answers it, so the order of replies and the state between
// request and reply are in the test's hands.
class EnergySettingViewModelTest : public ::testing::Test {
 protected:
  // Tests start as an administrator, and those about other users call setAdmin(0) afterwards. The
  // object name matters because the expected toast texts contain it, as in "makeToast page ...".
  void SetUp() override {
    setAdmin(1);
    m_view.setObjectName("page");
    m_model.setView(&m_view);
  }
  void setAdmin(int admin) {
    UserInfo user;
    user.setAdmin(admin);
    m_session.record = user;
  }
  // Shows the page and answers its loads with the device's state.
  void showWith(const char *clockStat, const char *schedule, const char *sleep, const char *autoSleep) {
    // The reads go out inside show(), so they can be answered only after it. Without timed power
    // the two clock reads are never sent, and clockStat and schedule go unused. Requests and
    // toasts are cleared at the end, so a test sees just what it causes itself; the dialog log is
    // not cleared.
    m_model.show();
    if (m_device.timedPower) {
      m_device.clockStates.answerLast(okJson(clockStat));
      m_device.schedules.answerLast(okJson(schedule));
    }
    m_device.sleepStates.answerLast(okJson(sleep));
    m_device.autos.answerLast(okJson(autoSleep));
    m_device.calls.clear();
    m_toasts.clear();
  }
  // Everything is off here, but the schedule is usable. Week is a bit mask with Monday as bit 0,
  // so 31 = 1+2+4+8+16 is Monday to Friday.
  void showQuiet() {
    showWith(R"({"stat":"off"})", R"({"time_on":"07:00","time_off":"22:00","week":31})",
             R"({"setted":false})", R"({"state":"off","interval":60})");
  }
  // This is the editor's stored record, not the draft being edited. It is a reference, so a test
  // that compares before and after has to take a copy.
  const EnergySettingModel &power() { return m_model.powerEditor().record(); }
  const EnergySettingModel &sleep() { return m_model.sleepEditor().record(); }

  QObject m_view;
  sessionfakes::FakeSessionFacts m_session;
  energyfakes::FakeEnergyDevice m_device;
  homefakes::FakeHomeDialogs m_dialogs;
  testkit::RecordingToasts m_toasts;
  // Declared last because it takes the addresses of the fakes above: they are then built before
  // the model and destroyed after it.
  EnergySettingViewModel m_model{{&m_session, &m_device, &m_dialogs, &m_toasts}};
};

TEST_F(EnergySettingViewModelTest, RowsAndLoadsFollowTheModel) {
  struct Case {
    bool timedPower;
    QList<Row> rows;
    QStringList requests;
  };
  // A device without timed power loses the row and both clock reads with it; the two sleep rows
  // and their reads stay in the same order.
  const Case cases[] = {
      {true,
       {Row::TimedPower, Row::AutoSleep, Row::TimedSleep},
       {"clock stat", "clock getSetting", "standby status", "autosleep stat"}},
      {false, {Row::AutoSleep, Row::TimedSleep}, {"standby status", "autosleep stat"}},
  };
  for (const Case &c : cases) {
    // The flag is set before show(), which picks the rows and the requests by it. The request log
    // is emptied because the previous round's reads would still be in it.
    m_device.timedPower = c.timedPower;
    m_device.calls.clear();
    m_model.show();
    EXPECT_EQ(m_model.rows(), c.rows);
    EXPECT_EQ(m_device.calls, c.requests);
  }
}

TEST_F(EnergySettingViewModelTest, LoadsAnswerInAnyOrderAndAReloadDropsOlderAnswers) {
  m_model.show();
  // Showing the page again before any reply leaves two sets of reads open, and the state checked
  // below is that of the second set.
  m_model.show();
  // The second show's answers, in reverse order.
  m_device.autos.answerLast(okJson(R"({"state":"on","interval":120})"));
  m_device.sleepStates.answerLast(
      okJson(R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[0,3,1]}})"));
  m_device.schedules.answer(
      okJson(R"({"time_on":"06:00","time_off":"01:00","week":21})"));  // the first show's
  m_device.schedules.answer(okJson(R"({"time_on":"07:00","time_off":"22:00","week":0})"));
  m_device.clockStates.answer(okJson(R"({"stat":"off"})"));  // the first show's
  m_device.clockStates.answer(okJson(R"({"stat":"on"})"));

  EXPECT_TRUE(power().is_open);
  EXPECT_EQ(power().time_on, "07:00");
  EXPECT_EQ(power().time_off, "22:00");
  // Zero would mean no day at all, so the editor falls back to the working days, 31.
  EXPECT_EQ(power().week, 31) << "week 0 from the device shows Monday to Friday";
  EXPECT_TRUE(m_model.powerEditor().panelShown());
  EXPECT_TRUE(sleep().is_open);
  // The device numbers Sunday as 0. The reply's [0,3,1] is put in Monday-first order, which moves
  // Sunday to the end: 1, 3, 0.
  EXPECT_EQ(sleep().repeatN, (QList<int>{1, 3, 0}));
  EXPECT_EQ(m_model.sleepEditor().repeatTitle(), "周一,周三,周日");
  EXPECT_TRUE(m_model.autoModel().isOn());
  EXPECT_EQ(m_model.autoModel().interval, 120);

  // A closed sleep replaces the record with a closed one.
  m_model.show();
  // The number 0 counts as "not set" just as false does. The type is checked as well, because the
  // record that replaces the old one must still be a sleep record.
  m_device.sleepStates.answer(okJson(R"({"setted":0})"));
  EXPECT_FALSE(sleep().is_open);
  EXPECT_EQ(sleep().type, EnergySettingModel::kSleepType);
}

TEST_F(EnergySettingViewModelTest, BadRepliesChangeNothingAndThePageKeepsWorking) {
  showWith(R"({"stat":"on"})", R"({"time_on":"07:00","time_off":"22:00","week":21})",
           R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[6,0]}})",
           R"({"state":"on","interval":60})");
  // Copies, since power() and sleep() return references that would follow a change and make the
  // comparison always succeed. The starting state is switched on with unusual days, so a reset to
  // defaults would show.
  const EnergySettingModel powerBefore = power();
  const EnergySettingModel sleepBefore = sleep();
  const SleepAppSettingModel autoBefore = m_model.autoModel();
  struct Case {
    const char *clock, *schedule, *sleep, *autoSleep;
  };
  // Each round spoils all four replies in a different way: wrong top-level type, wrong field type,
  // or missing fields. Seven days fill bits 0 to 6, so week may be at most 127 and 128 is refused,
  // as are -3, 31.5 and the text "31". A repeat that is text, or holds text such as "2", spoils
  // the whole sleep reply.
  const Case cases[] = {
      {"[1]", "\"x\"", "7", "null"},
      {R"({"stat":1})", R"({"week":128})", R"({"setted":true,"range":[1]})", R"({"state":1})"},
      {R"({"stat":null})", R"({"week":-3})",
       R"({"setted":true,"range":{"start":"1","end":"2","repeat":"1,2"}})", R"({"interval":30})"},
      {R"({"stat":["on"]})", R"({"week":"31"})",
       R"({"setted":true,"range":{"start":"1","end":"2","repeat":[1,"2"]}})", R"({"state":{"on":1}})"},
      {"{}", R"({"week":31.5})", R"({"range":{}})", "{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sleep);
    m_model.show();
    m_device.clockStates.answer(okJson(c.clock));
    m_device.schedules.answer(okJson(c.schedule));
    m_device.sleepStates.answer(okJson(c.sleep));
    m_device.autos.answer(okJson(c.autoSleep));
    EXPECT_EQ(power(), powerBefore);
    EXPECT_EQ(sleep(), sleepBefore);
    EXPECT_EQ(m_model.autoModel(), autoBefore);
  }
  // Failed requests change nothing either.
  m_model.show();
  m_device.clockStates.answer(refused());
  m_device.schedules.answer(refused());
  m_device.sleepStates.answer(refused());
  m_device.autos.answer(refused());
  EXPECT_EQ(power(), powerBefore);
  // A failed or unreadable load stays silent; the user gets no toast for it.
  EXPECT_TRUE(m_toasts.calls().isEmpty());
  // And the page still switches.
  m_device.calls.clear();
  // The sleep record survived as switched on, so this tap means "off" and asks for the removal.
  m_model.tapSwitch(Row::TimedSleep);
  EXPECT_EQ(m_device.calls, QStringList{"standby unset"});
}

TEST_F(EnergySettingViewModelTest, SwitchingEachFunctionOff) {
  struct Case {
    Row row;
    EnergyReply answer;
    QStringList requests;
    QStringList toasts;
  };
  // The rows report differently. Timed power shows a spinner and a toast for both outcomes, timed
  // sleep shows progress and speaks up only on refusal, and automatic sleep shows just its result.
  const Case cases[] = {
      {Row::TimedPower,
       ok(),
       {"clock off"},
       {"showSpinner page", "hide", "makeToast page 定时开关机设置成功"}},
      {Row::TimedPower,
       refused(),
       {"clock off"},
       {"showSpinner page", "hide", "makeToast page 定时开关机设置失败"}},
      {Row::TimedSleep, ok(), {"standby unset"}, {"showProgress page 关闭定时休眠中...", "hide"}},
      {Row::TimedSleep,
       refused("请求异常"),
       {"standby unset"},
       {"showProgress page 关闭定时休眠中...", "hide", "makeToast page 请求异常"}},
      {Row::AutoSleep, ok(), {"autosleep off"}, {"makeToast page 设置成功"}},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(index++);
    // Loaded afresh for each case, because the previous one left its function switched off and a
    // second tap would switch it on instead.
    showWith(R"({"stat":"on"})", R"({"time_on":"07:00","time_off":"22:00","week":31})",
             R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[1]}})",
             R"({"state":"off","interval":60})");
    if (c.row == Row::AutoSleep) {
      // Automatic sleep on (no timed sleep at the same time).
      showWith(R"({"stat":"on"})", "{}", R"({"setted":false})", R"({"state":"on","interval":60})");
    }
    m_model.tapSwitch(c.row);
    // Checked before the reply, so the request comes from the tap itself and not from a later
    // step.
    EXPECT_EQ(m_device.calls, c.requests);
    (c.row == Row::TimedPower   ? m_device.clockApps
     : c.row == Row::TimedSleep ? m_device.unsets
                                : m_device.autos)
        .answer(c.answer);
    EXPECT_EQ(m_toasts.calls(), c.toasts);
    const bool shownOn = c.row == Row::TimedPower   ? m_model.powerEditor().isOpen()
                         : c.row == Row::TimedSleep ? m_model.sleepEditor().isOpen()
                                                    : m_model.autoModel().isOn();
    // Expected after the refused cases too: a refusal does not turn the timed power or timed sleep
    // switch back on. The automatic-sleep row does go back when refused, as its own test shows.
    EXPECT_FALSE(shownOn);
  }
}

// A set timed sleep whose days hold numbers that are no weekday shows as set
// with the other days; a page without a timed sleep starts a new one from the
// times the device still keeps, else from 23:00 to 07:00, never from two
// equal times the check would refuse.
TEST_F(EnergySettingViewModelTest, TimedSleepSkipsUnknownDaysAndStartsFromUsableTimes) {
  // Weekdays run from 0 to 6, so 9, -1 and 7 are dropped, and so is 2.5 as no whole number. The
  // remaining 3, 1, 0 are ordered as 1, 3, 0. Numbers outside the week are skipped one by one,
  // whereas text among the days makes the whole reply bad.
  showWith(R"({"stat":"off"})", "{}",
           R"({"setted":true,"range":{"start":"22:30","end":"06:30","repeat":[9,3,-1,1,0,7,2.5]}})",
           R"({"state":"off","interval":60})");
  EXPECT_TRUE(sleep().is_open);
  EXPECT_EQ(sleep().start, "22:30");
  EXPECT_EQ(sleep().repeatN, (QList<int>{1, 3, 0}));
  EXPECT_EQ(m_model.sleepEditor().repeatTitle(), "周一,周三,周日");

  struct Case {
    const char *reply;
    const char *sent;
  };
  // Kept values are taken together or not at all: when the times fail, the kept days go too, so
  // [2] becomes Monday to Friday. The gap is measured across midnight, which makes 23:50 to 00:10
  // only 20 minutes.
  const Case cases[] = {
      {R"({"setted":false})", "standby set 23:00-07:00 [1,2,3,4,5]"},
      {R"({"setted":0,"range":{"start":"21:00","end":"05:00","repeat":[6,0]}})",
       "standby set 21:00-05:00 [6,0]"},
      {R"({"setted":false,"range":{"start":"9","end":"x","repeat":"1"}})",
       "standby set 23:00-07:00 [1,2,3,4,5]"},
      // Kept times the check would refuse (equal, or closer than 30 minutes).
      {R"({"setted":false,"range":{"start":"07:00","end":"07:00","repeat":[2]}})",
       "standby set 23:00-07:00 [1,2,3,4,5]"},
      {R"({"setted":false,"range":{"start":"23:50","end":"00:10","repeat":[2]}})",
       "standby set 23:00-07:00 [1,2,3,4,5]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    showWith(R"({"stat":"off"})", "{}", c.reply, R"({"state":"off","interval":60})");
    EXPECT_FALSE(sleep().is_open);
    m_model.tapSwitch(Row::TimedSleep);
    // Confirming makes sense only with the editor open, so the test stops here if the tap did not
    // open it.
    ASSERT_TRUE(m_model.sleepEditor().panelShown());
    // Nothing is chosen before confirming, so the request shows exactly the values the editor was
    // prefilled with.
    m_model.sleepEditor().ok();
    EXPECT_EQ(m_device.calls, QStringList{c.sent});
    EXPECT_TRUE(m_toasts.calls().isEmpty()) << "the times pass the check";
  }
}

TEST_F(EnergySettingViewModelTest, TimedSleepOnWhileAutomaticSleepIsOnAsksFirst) {
  for (const int answer : {IDialogs::kOk, IDialogs::kCancel}) {
    SCOPED_TRACE(answer);
    showWith(R"({"stat":"off"})", "{}", R"({"setted":false})", R"({"state":"on","interval":60})");
    // showWith() leaves the dialog log alone, so the question from the previous round would
    // otherwise be counted again.
    m_dialogs.calls.clear();
    m_model.tapSwitch(Row::TimedSleep);
    EXPECT_EQ(m_dialogs.calls,
              QStringList{"confirm 提示 " + EnergySettingViewModel::kAskCloseAuto + " cancel:1"});
    EXPECT_TRUE(m_device.calls.isEmpty()) << "nothing before the answer";
    m_dialogs.answer(answer);
    if (answer == IDialogs::kCancel) {
      EXPECT_TRUE(m_device.calls.isEmpty());
      EXPECT_FALSE(m_model.sleepEditor().isOpen());
      EXPECT_TRUE(m_model.autoModel().isOn());
      continue;
    }
    // Agreeing only switches automatic sleep off. No timed sleep is sent yet, because the user
    // still has to confirm its times in the editor that opens after the device accepts.
    EXPECT_EQ(m_device.calls, QStringList{"autosleep off"});
    m_device.autos.answer(ok());
    EXPECT_FALSE(m_model.autoModel().isOn());
    // The switch already shows on although nothing has been saved; cancelling the editor would
    // turn it off again.
    EXPECT_TRUE(m_model.sleepEditor().isOpen());
    EXPECT_TRUE(m_model.sleepEditor().panelShown()) << "the editor opens";
    EXPECT_EQ(m_toasts.calls(), QStringList({"showProgress page 关闭自动休眠中...", "hide"}));
  }
  // A refused switch-off changes neither record.
  showWith(R"({"stat":"off"})", "{}", R"({"setted":false})", R"({"state":"on","interval":60})");
  m_model.tapSwitch(Row::TimedSleep);
  m_dialogs.answer(IDialogs::kOk);
  // The exclusion must hold on the device, so without its consent automatic sleep stays on and the
  // editor stays closed.
  m_device.autos.answer(refused("请求超时"));
  EXPECT_TRUE(m_model.autoModel().isOn());
  EXPECT_FALSE(m_model.sleepEditor().isOpen());
  EXPECT_EQ(m_toasts.calls().last(), "makeToast page 请求超时");
}

TEST_F(EnergySettingViewModelTest, AutomaticSleepOnWhileTimedSleepIsOnSendsOnlyAfterOk) {
  const char *sleeping = R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[1,2]}})";
  for (const int answer : {IDialogs::kOk, IDialogs::kCancel}) {
    SCOPED_TRACE(answer);
    showWith(R"({"stat":"off"})", "{}", sleeping, R"({"state":"off","interval":120})");
    // The title gives the interval, two hours being the 120 minutes sent later. With timed sleep
    // set, the tap leads to a question instead of a request.
    m_model.tapAutoSwitch("2小时");
    EXPECT_EQ(m_dialogs.calls.last(), "confirm 提示 " + EnergySettingViewModel::kAskCloseSleep + " cancel:1");
    EXPECT_TRUE(m_device.calls.isEmpty()) << "no \"on\" before the answer";
    m_dialogs.answer(answer);
    if (answer == IDialogs::kCancel) {
      EXPECT_TRUE(m_device.calls.isEmpty());
      EXPECT_FALSE(m_model.autoModel().isOn());
      EXPECT_TRUE(m_model.sleepEditor().isOpen());
      continue;
    }
    // The removal goes first and alone. Sending "on" together with it could leave both functions
    // active if the device refused the removal.
    EXPECT_EQ(m_device.calls, QStringList{"standby unset"});
    m_device.unsets.answer(ok());
    EXPECT_EQ(m_device.calls, QStringList({"standby unset", "autosleep on 120"}));
    EXPECT_FALSE(m_model.sleepEditor().isOpen());
    // The row shows on as soon as its request is sent, before the device has answered.
    EXPECT_TRUE(m_model.autoModel().isOn());
    m_device.autos.answer(ok());
    EXPECT_EQ(m_toasts.calls(),
              QStringList({"showProgress page 关闭定时休眠中...", "hide", "makeToast page 设置成功"}));
  }
  // A refused removal sends no "on".
  showWith(R"({"stat":"off"})", "{}", sleeping, R"({"state":"off","interval":120})");
  m_model.tapAutoSwitch("2小时");
  m_dialogs.answer(IDialogs::kOk);
  m_device.unsets.answer(refused("请求异常"));
  // The chain stops at the refused removal, and both functions keep the state they had before the
  // tap.
  EXPECT_EQ(m_device.calls, QStringList{"standby unset"});
  EXPECT_FALSE(m_model.autoModel().isOn());
  EXPECT_TRUE(m_model.sleepEditor().isOpen());
}

TEST_F(EnergySettingViewModelTest, TheAutomaticSleepRowSendsItsInterval) {
  struct Case {
    const char *title;
    bool wasOn;
    EnergyReply answer;
    QStringList requests;
    bool onAfter;
    QString toast;
  };
  // Titles become minutes: half an hour is 30, one hour 60, five hours 300. Switching off sends no
  // interval. A successful reply whose data is null counts as success.
  const Case cases[] = {
      {"1小时", false, ok(), {"autosleep on 60"}, true, "设置成功"},
      {"30分钟", false, ok(QJsonValue(QJsonValue::Null)), {"autosleep on 30"}, true, "设置成功"},
      {"5小时", false, refused("请求失败"), {"autosleep on 300"}, false, "请求失败"},  // back to off
      {"1小时", true, ok(), {"autosleep off"}, false, "设置成功"},
      {"1小时", true, refused("请求超时"), {"autosleep off"}, true, "请求超时"},  // back to on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    // While off the record holds interval 0, so the minutes in the expected request can only come
    // from the tapped title.
    showWith(R"({"stat":"off"})", "{}", R"({"setted":false})",
             c.wasOn ? R"({"state":"on","interval":60})" : R"({"state":"off","interval":0})");
    m_model.tapAutoSwitch(c.title);
    // The row flips before the reply and flips back if the device refuses, which is why wasOn and
    // onAfter are equal in the refused cases.
    EXPECT_EQ(m_model.autoModel().isOn(), !c.wasOn) << "shown at once";
    EXPECT_EQ(m_device.calls, c.requests);
    m_device.autos.answer(c.answer);
    EXPECT_EQ(m_model.autoModel().isOn(), c.onAfter);
    EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page " + c.toast});
  }
  // A new interval while on is sent at once; while off it is only kept.
  showWith(R"({"stat":"off"})", "{}", R"({"setted":false})", R"({"state":"on","interval":60})");
  m_model.chooseInterval("5小时");
  EXPECT_EQ(m_device.calls, QStringList{"autosleep on 300"});
  m_device.autos.answer(ok());
  EXPECT_EQ(m_model.autoModel().interval, 300);
  showWith(R"({"stat":"off"})", "{}", R"({"setted":false})", R"({"state":"off","interval":60})");
  // The same call that sent a request above sends nothing here: with automatic sleep off there is
  // no running interval to change.
  m_model.chooseInterval("3小时");
  EXPECT_TRUE(m_device.calls.isEmpty());
}

TEST_F(EnergySettingViewModelTest, AnotherUserSeesTheStatesAndIsRefused) {
  setAdmin(0);
  showWith(R"({"stat":"on"})", R"({"time_on":"07:00","time_off":"22:00","week":31})", R"({"setted":false})",
           R"({"state":"on","interval":60})");
  // The right is checked before anything else. With automatic sleep on, the timed sleep tap would
  // otherwise raise the question, yet no dialog appears.
  m_model.tapSwitch(Row::TimedPower);
  m_model.tapSwitch(Row::TimedSleep);
  m_model.tapSwitch(Row::AutoSleep);
  m_model.tapAutoSwitch("1小时");
  m_model.chooseInterval("2小时");
  m_model.powerEditor().ok();
  m_model.sleepEditor().ok();
  EXPECT_TRUE(m_device.calls.isEmpty());
  EXPECT_TRUE(m_dialogs.calls.isEmpty());
  // One toast for each of the seven attempts above, so none is ignored silently or reported twice.
  EXPECT_EQ(m_toasts.calls(), QStringList(7, "makeToast page 非管理员无法使用!"));
  EXPECT_TRUE(m_model.powerEditor().isOpen());
  EXPECT_TRUE(m_model.autoModel().isOn());
  // The popups follow whether the function is on, not the user's rights: timed power is on and
  // timed sleep is off.
  EXPECT_TRUE(m_model.powerEditor().popupsEnabled());
  EXPECT_FALSE(m_model.sleepEditor().popupsEnabled());
}

TEST_F(EnergySettingViewModelTest, ThePowerEditorSendsTheScheduleThenSwitchesTheClockOn) {
  struct Case {
    const char *name;
    EnergyReply schedule;
    std::optional<EnergyReply> clock;  // nothing: not asked
    QStringList toasts;
    bool stored;
  };
  // The spinner belongs to the second request, so a refused schedule shows only its error. If the
  // clock is refused, the record stays off even though the device has already taken the schedule.
  const Case cases[] = {
      {"both succeed", ok(), ok(), {"showSpinner page", "hide", "makeToast page 设置成功"}, true},
      {"a result without data succeeds",
       ok(QJsonValue(QJsonValue::Null)),
       ok(QJsonValue(QJsonValue::Null)),
       {"showSpinner page", "hide", "makeToast page 设置成功"},
       true},
      {"schedule refused", refused("参数错误"), std::nullopt, {"makeToast page 参数错误"}, false},
      {"clock refused",
       ok(),
       refused("请求失败"),
       {"showSpinner page", "hide", "makeToast page 请求失败"},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    showQuiet();
    EnergyScheduleEditor &editor = m_model.powerEditor();
    m_model.tapSwitch(Row::TimedPower);
    EXPECT_TRUE(editor.panelShown());
    EXPECT_TRUE(m_device.calls.isEmpty()) << "switching on only opens the editor";
    // For timed power the first time is the switch-off and the second the switch-on, so 23:00
    // lands in "off" and 06:00 in "on". The weekend is bits 5 and 6, 32 + 64 = 96.
    editor.chooseFirst("23:00");
    editor.chooseSecond("06:00");
    editor.chooseRepeat("周末");
    editor.ok();
    m_device.setSchedules.answer(c.schedule);
    // After a refused schedule no clock request exists to be answered; the check below confirms
    // that it was not sent.
    if (c.clock) m_device.clockApps.answer(*c.clock);
    EXPECT_EQ(m_device.calls, c.clock
                                  ? QStringList({"clock setSetting on=06:00 off=23:00 week=96", "clock on"})
                                  : QStringList{"clock setSetting on=06:00 off=23:00 week=96"});
    EXPECT_EQ(m_toasts.calls(), c.toasts);
    EXPECT_EQ(editor.record().is_open, c.stored);
  }
}

TEST_F(EnergySettingViewModelTest, EditorsCheckBeforeTheySend) {
  struct Case {
    bool sleepMode;
    const char *first, *second;
    const char *repeat;
    QString toast;
  };
  // Gaps wrap around midnight: 00:00 and 23:58 are 2 minutes apart, 23:50 and 00:10 are 20. Sleep
  // needs 30 minutes, so 22:00 to 22:29 fails by one. Times that are not in hour:minute form get
  // the general failure text instead.
  const Case cases[] = {
      {false, "07:00", "07:03", "每天", EnergyScheduleEditor::kPowerTooClose},
      {false, "00:00", "23:58", "每天", EnergyScheduleEditor::kPowerTooClose},
      {true, "22:00", "22:29", "每天", EnergyScheduleEditor::kSleepTooClose},
      {true, "23:50", "00:10", "每天", EnergyScheduleEditor::kSleepTooClose},
      {true, "2200", "07:00", "每天", EnergyScheduleEditor::kFailed},
      {false, "7 pm", "07:00", "每天", EnergyScheduleEditor::kFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    showQuiet();
    EnergyScheduleEditor &editor = c.sleepMode ? m_model.sleepEditor() : m_model.powerEditor();
    m_model.tapSwitch(c.sleepMode ? Row::TimedSleep : Row::TimedPower);
    editor.chooseFirst(c.first);
    editor.chooseSecond(c.second);
    editor.chooseRepeat(c.repeat);
    editor.ok();
    EXPECT_TRUE(m_device.calls.isEmpty());
    EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page " + c.toast});
  }
  // Every day toggled off leaves no day: "设置失败".
  showQuiet();
  EnergyScheduleEditor &sleepEditor = m_model.sleepEditor();
  m_model.tapSwitch(Row::TimedSleep);
  sleepEditor.chooseRepeat("自定义");
  // The first toggle after choosing custom days starts from an empty set, so it selects Monday and
  // the second toggle removes it again.
  sleepEditor.toggleDay(0);
  sleepEditor.toggleDay(0);
  sleepEditor.ok();
  EXPECT_TRUE(m_device.calls.isEmpty());
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 设置失败"});
}

TEST_F(EnergySettingViewModelTest, TheSleepEditorWorksOnACopyUntilTheDeviceTakesIt) {
  showWith(R"({"stat":"off"})", "{}",
           R"({"setted":true,"range":{"start":"23:00","end":"07:00","repeat":[1,2]}})",
           R"({"state":"off","interval":60})");
  EnergyScheduleEditor &editor = m_model.sleepEditor();
  EXPECT_EQ(editor.firstItems().first(), "00:00") << "a whole hour is listed once, among the hours";
  // One entry for each hour of the day; the current start, 23:00, adds no extra line because it is
  // already among them.
  EXPECT_EQ(editor.firstItems().size(), 24);
  // The current days match none of the presets, so they are offered as an entry of their own at
  // the top.
  EXPECT_EQ(editor.repeatItems(), QStringList({"周一,周二", "周一至周五", "周末", "每天", "自定义"}));
  editor.chooseFirst("21:00");
  editor.chooseRepeat("自定义");
  EXPECT_TRUE(editor.gridShown());
  EXPECT_EQ(editor.grid().size(), 7);
  EXPECT_EQ(editor.draft().repeatN, (QList<int>{1, 2})) << "the repeat stays until a day is toggled";
  // Grid positions start at Monday while weekday numbers start at Sunday, so position 6 is day 0
  // and position 2 is day 3. The old Monday and Tuesday are gone because the first toggle starts
  // afresh.
  editor.toggleDay(6);  // Sunday
  editor.toggleDay(2);  // Wednesday
  EXPECT_EQ(editor.draft().repeatN, (QList<int>{3, 0}));
  EXPECT_EQ(editor.record().start, "23:00") << "the record is untouched";

  // Cancel restores the record and folds the panel; the switch keeps the device's state.
  editor.cancel();
  EXPECT_EQ(editor.draft(), editor.record());
  EXPECT_FALSE(editor.panelShown());
  EXPECT_TRUE(editor.isOpen());
  editor.expand();
  EXPECT_TRUE(editor.panelShown());

  editor.chooseFirst("22:00");
  editor.chooseRepeat("自定义");
  editor.toggleDay(5);
  editor.toggleDay(6);
  editor.ok();
  // The end time was not touched and still comes from the record. Positions 5 and 6 are Saturday
  // and Sunday, sent as 6 and 0.
  EXPECT_EQ(m_device.calls, QStringList{"standby set 22:00-07:00 [6,0]"});
  m_device.setSleeps.answer(ok(QJsonValue(QJsonValue::Null)));
  EXPECT_EQ(m_toasts.calls(), QStringList{"makeToast page 设置成功"});
  // The draft becomes the record only once the device has accepted it, and from then on it is what
  // Cancel restores.
  EXPECT_EQ(editor.record().start, "22:00");
  editor.cancel();
  EXPECT_EQ(editor.draft().repeatN, (QList<int>{6, 0})) << "Cancel now goes back to what was saved";

  // A switched-on schedule that was never saved goes back off on Cancel.
  showQuiet();
  m_model.tapSwitch(Row::TimedSleep);
  EXPECT_TRUE(m_model.sleepEditor().panelShown());
  m_model.sleepEditor().cancel();
  EXPECT_FALSE(m_model.sleepEditor().isOpen());
}

// The page's reads may land after the user began: one landing while the user
// edits leaves the draft and the open panel alone, and one sent before a write
// but answered after it (it holds what the write replaced) is dropped.
TEST_F(EnergySettingViewModelTest, LateReadsLeaveTheEditAndTheWrittenScheduleAlone) {
  // The two clock reads are left open on purpose, so that they can land during the edit and after
  // the write.
  m_model.show();
  m_device.sleepStates.answerLast(okJson(R"({"setted":false})"));
  m_device.autos.answerLast(okJson(R"({"state":"off","interval":60})"));
  EnergyScheduleEditor &editor = m_model.powerEditor();
  m_model.tapSwitch(Row::TimedPower);
  editor.chooseFirst("22:00");
  // This reply updates the record but not the draft, so the user's 22:00 survives while Cancel
  // would lead to the device's newer values.
  m_device.schedules.answerLast(okJson(R"({"time_on":"08:00","time_off":"23:00","week":31})"));
  EXPECT_TRUE(editor.panelShown()) << "the panel stays open";
  EXPECT_EQ(editor.draft().time_off, "22:00") << "the user's choice stays";
  EXPECT_EQ(editor.record().time_on, "08:00") << "the read is what Cancel goes back to";
  editor.chooseSecond("07:00");
  editor.ok();
  m_device.setSchedules.answer(ok());
  m_device.clockApps.answer(ok());
  // The first four entries are the reads sent by show(); what follows is the write with the user's
  // times.
  EXPECT_EQ(m_device.calls.mid(4), QStringList({"clock setSetting on=07:00 off=22:00 week=31", "clock on"}));
  // Taking this "off" would undo the switch-on the device has just confirmed, since the read was
  // asked before that write.
  m_device.clockStates.answerLast(okJson(R"({"stat":"off"})"));  // sent before the write
  EXPECT_TRUE(editor.record().is_open) << "the older read is dropped";
  EXPECT_EQ(editor.record().time_on, "07:00");

  // The reads of the page shown again are taken.
  m_model.show();
  // This read was sent after the write and so describes the present state: "off" is believed, and
  // the panel folds with it.
  m_device.clockStates.answerLast(okJson(R"({"stat":"off"})"));
  EXPECT_FALSE(editor.record().is_open);
  EXPECT_FALSE(editor.panelShown());
}

// The automatic-sleep read answered after the user chose an interval holds the
// device's older interval: the user's choice is what goes on.
TEST_F(EnergySettingViewModelTest, ALateAutomaticSleepReadLeavesTheChosenInterval) {
  m_model.show();
  m_device.sleepStates.answerLast(okJson(R"({"setted":false})"));
  // Automatic sleep is off, so the choice is only remembered, and its own read is still open at
  // this moment.
  m_model.chooseInterval("2小时");
  m_model.tapSwitch(Row::AutoSleep);
  // The reply belongs to the read sent by show(), before the tap. Neither its interval of 30 nor
  // its "off" may replace the 120 minutes and the switch-on the user has asked for since.
  m_device.autos.answer(okJson(R"({"state":"off","interval":30})"));
  EXPECT_EQ(m_model.autoModel().interval, 120);
  EXPECT_TRUE(m_model.autoModel().isOn());
  EXPECT_EQ(m_device.calls.last(), "autosleep on 120");
}

}  // namespace

}  // namespace EnergySettingViewModelTestFile
