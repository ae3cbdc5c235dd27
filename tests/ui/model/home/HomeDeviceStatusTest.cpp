// What the home screen shows about the device and the session: the transfer
// dot and its timer, the storage gauge, the device record, groups, the
// user's nickname and avatar, the feature rows and the disk check.
#include "fakes/FakeHomePorts.h"
#include "ui/model/home/HomeDeviceStatus.h"

#include <gtest/gtest.h>

namespace {

using homefakes::HomeFakes;

// The numbers and the texts are set independently: the gauge takes its percentage from the numbers
// and its label from the texts.
SpaceInfo space(qint64 used, qint64 total, const char *usedText, const char *totalText) {
  SpaceInfo info;
  info.used = used;
  info.total = total;
  info.usedSpace = QString::fromUtf8(usedText);
  info.totalSpace = QString::fromUtf8(totalText);
  return info;
}

struct HomeDeviceStatusTest : ::testing::Test {
  HomeFakes f;
  // Read through the callback given to the status, so a new value counts from the next refresh on.
  qint64 deviceTasks = 0;
  std::unique_ptr<HomeDeviceStatus> status;

  void SetUp() override { make(); }
  // Replaces the status with a new one on the same fakes. The session record, the recorded calls
  // and the pending answers in f stay as they are.
  void make() {
    status = std::make_unique<HomeDeviceStatus>(f.services(), [this] { return deviceTasks; });
  }
  // A copy of the signed-in record, so changing it does not touch the session. The record must be
  // set, since the optional is not checked.
  UserInfo user() const { return *f.session.record; }
};

TEST_F(HomeDeviceStatusTest, TransferDotCountsBothQueuesAndTheDeviceTasksEveryThreeSeconds) {
  status->appear();
  // The first refresh happens at once in appear(), and all three counts are still zero.
  EXPECT_FALSE(status->transferDotVisible());
  struct Case {
    qint64 uploads, downloads, device;
    bool dot;
  };
  // Each source turns the dot on alone, and the rows of zeros between them show that it goes out
  // again. Without them a dot that stuck after the first upload would pass.
  for (const Case c : {Case{1, 0, 0, true}, Case{0, 0, 0, false}, Case{0, 1, 0, true}, Case{0, 0, 0, false},
                       Case{0, 0, 1, true}, Case{2, 3, 4, true}}) {
    f.transfers.uploads = c.uploads;
    f.transfers.downloads = c.downloads;
    deviceTasks = c.device;
    // 2999 and 1 make 3000 ms, one full period, so the timer has refreshed with the new counts by
    // the next line.
    f.scheduler.advance(2999);
    f.scheduler.advance(1);
    EXPECT_EQ(status->transferDotVisible(), c.dot) << c.uploads << c.downloads << c.device;
  }
}

TEST_F(HomeDeviceStatusTest, EachAppearanceRunsOneTimerAndDisappearingStopsIt) {
  f.transfers.uploads = 1;
  status->appear();
  EXPECT_TRUE(status->transferDotVisible()) << "refreshed at once";
  // Appearing again without disappearing must not add a second timer, so one pending entry
  // remains.
  status->appear();
  EXPECT_EQ(f.scheduler.pending(), 1u);
  status->disappear();
  EXPECT_FALSE(status->statusTimerRunning());
  EXPECT_EQ(f.scheduler.pending(), 0u);
  f.transfers.uploads = 0;
  // 10000 ms would hold three refreshes. The dot keeps its last value although the uploads are now
  // 0, because nothing reads them while hidden.
  f.scheduler.advance(10000);
  EXPECT_TRUE(status->transferDotVisible()) << "no refresh while hidden";
}

// Percentage and label come from different places. In the first case 60 + 40 GB used of 200 + 200
// GB gives 25 percent, while the label is only the last space's "40GB/200GB".
TEST_F(HomeDeviceStatusTest, GaugeSumsTheSpacesAndShowsTheLastOnesTexts) {
  using Spaces = std::optional<QList<SpaceInfo>>;
  struct Case {
    Spaces spaces;
    double percent;
    const char *label;
  };
  // 64 bits wide, because 200 * gb is 200,000,000,000 and does not fit in 32.
  const qint64 gb = 1000LL * 1000 * 1000;
  const std::vector<Case> cases{
      {QList<SpaceInfo>{space(60 * gb, 200 * gb, "60GB", "200GB"), space(40 * gb, 200 * gb, "40GB", "200GB")},
       25, "40GB/200GB"},
      {std::nullopt, 0, "0/0"},
      {QList<SpaceInfo>{}, 0, "0/0"},
      {QList<SpaceInfo>{space(0, 0, "0B", "0B")}, 0, "0B/0B"},
  };
  for (const Case &c : cases) {
    // A new status for each case, so the 25 percent of the first can't be mistaken for a later
    // result.
    make();
    status->fetchTotalSpace();
    f.device.space.answer(c.spaces);
    // A total of zero gives 0 percent instead of a division by zero, and the device's own "0B/0B"
    // is still shown.
    EXPECT_DOUBLE_EQ(status->gauge().percent, c.percent) << c.label;
    EXPECT_EQ(status->gauge().label, QString::fromUtf8(c.label));
  }
}

TEST_F(HomeDeviceStatusTest, DeviceRecordGivesProductAndModel) {
  status->appear();
  // The query carries the account token and the serial number of the signed-in device.
  EXPECT_EQ(f.account.deviceQueries, QStringList{"tok SN1"});
  // Only the first record counts: the model becomes "M4", and the "X" of the second is ignored.
  f.account.devices.answer(
      QJsonArray{QJsonObject{{"product", "P7"}, {"model", "M4"}}, QJsonObject{{"model", "X"}}});
  EXPECT_EQ(user().product(), std::optional<QString>("P7"));
  EXPECT_EQ(user().model(), std::optional<QString>("M4"));
  // Product and model are written together, with one save for both.
  EXPECT_EQ(f.session.saves, 1);
  // Nothing, an empty list or a record without either key changes nothing.
  for (const std::optional<QJsonArray> &answer :
       {std::optional<QJsonArray>(), std::optional<QJsonArray>(QJsonArray{}),
        std::optional<QJsonArray>(QJsonArray{QJsonObject{{"name", "x"}}})}) {
    // Each appearance sends a new query, which gives the next answer something to land on.
    status->appear();
    f.account.devices.answer(answer);
  }
  EXPECT_EQ(f.session.saves, 1);
  EXPECT_EQ(user().model(), std::optional<QString>("M4"));
}

TEST_F(HomeDeviceStatusTest, WithoutAnAccountTokenTheAccountServerIsNotAsked) {
  UserInfo local = user();
  // Without the token the two account requests can't be made. The three device requests below must
  // still go out.
  local.setAccess_token(std::nullopt);
  local.setLoginMode(1);
  f.session.record = local;
  status->appear();
  EXPECT_EQ(f.account.devices.asked, 0);
  EXPECT_EQ(f.account.users.asked, 0);
  EXPECT_EQ(f.device.groups.asked, 1);
  EXPECT_EQ(f.device.system.asked, 1);
  EXPECT_EQ(f.device.disks.asked, 1);
}

TEST_F(HomeDeviceStatusTest, GroupsBecomeTheDictionaryByPath) {
  status->appear();
  // The entry without a path is skipped. The second "group/2" replaces the first as a whole and is
  // not merged with it, so the name "旧" is gone and only the username "bob" is left. Other keys
  // such as "gid" are not taken over.
  f.device.groups.answer(QJsonValue(
      QJsonArray{QJsonObject{{"path", "group/1"}, {"name", "家"}, {"username", "amy"}, {"gid", 1}},
                 QJsonObject{{"path", "group/2"}, {"name", "旧"}}, QJsonObject{{"name", "no path"}},
                 QJsonObject{{"path", "group/2"}, {"username", "bob"}}}));
  ASSERT_TRUE(f.session.groups);
  const QVariantMap expected{{"group/1", QVariantMap{{"name", "家"}, {"username", "amy"}}},
                             {"group/2", QVariantMap{{"username", "bob"}}}};
  EXPECT_EQ(*f.session.groups, expected);
  // An empty list empties the dictionary; a non-list answer leaves it.
  status->appear();
  // An object is not a list of groups, so the names already known are kept.
  f.device.groups.answer(QJsonValue(QJsonObject()));
  EXPECT_EQ(*f.session.groups, expected);
  status->appear();
  // An empty list is a valid answer meaning no groups, so here the old names do go.
  f.device.groups.answer(QJsonValue(QJsonArray()));
  EXPECT_TRUE(f.session.groups->isEmpty());
}

TEST_F(HomeDeviceStatusTest, AvatarPathsBecomeFullAddressesAndAnUnchangedAnswerSavesNothing) {
  status->appear();
  f.account.users.answer(QJsonObject{{"nickname", "阿美"}, {"avatar", "native://img/a.png"}});
  EXPECT_EQ(user().avatar(), std::optional<QString>("https://center.example/img/a.png"));
  EXPECT_EQ(user().nickname(), std::optional<QString>("阿美"));
  EXPECT_EQ(status->avatarUrl(), QStringLiteral("https://center.example/img/a.png"));
  EXPECT_EQ(f.session.saves, 1);
  status->appear();
  // The answer still has the short form while the record has the full one. It must be recognised
  // as the same avatar, or each appearance would save again.
  f.account.users.answer(QJsonObject{{"nickname", "阿美"}, {"avatar", "native://img/a.png"}});
  EXPECT_EQ(f.session.saves, 1);
  // A nickname change alone rewrites both; a missing avatar is a change.
  status->appear();
  // The answer has no avatar, so the stored one is cleared and not kept from before.
  f.account.users.answer(QJsonObject{{"nickname", "Amy"}});
  EXPECT_EQ(f.session.saves, 2);
  EXPECT_EQ(user().nickname(), std::optional<QString>("Amy"));
  EXPECT_EQ(user().avatar(), std::nullopt);
  // No answer: nothing.
  status->appear();
  f.account.users.answer(std::nullopt);
  EXPECT_EQ(f.session.saves, 2);
}

// A QR sign-in's record has no user id (基础设置's 用户ID would stay empty):
// the account's own record gives it, as text or as a number.
TEST_F(HomeDeviceStatusTest, TheAccountRoadTakesTheUserIdFromTheAccountRecord) {
  ASSERT_EQ(user().uid(), std::nullopt) << "signed in by a QR code";
  struct Case {
    QJsonValue uid;
    std::optional<QString> expected;
  };
  // The order matters: the null in the third case must leave the "1001" that the second one wrote.
  // The number 1001 is stored as text.
  const std::vector<Case> cases{{QJsonValue("1000"), QStringLiteral("1000")},
                                {QJsonValue(1001), QStringLiteral("1001")},
                                {QJsonValue(QJsonValue::Null), QStringLiteral("1001")}};
  for (const Case &c : cases) {
    status->appear();
    f.account.users.answer(QJsonObject{{"uid", c.uid}, {"nickname", "演示用户"}});
    EXPECT_EQ(user().uid(), c.expected);
    // The stored copy is checked apart from the record in memory, since only a saved id survives a
    // restart.
    ASSERT_TRUE(f.session.stored);
    EXPECT_EQ(f.session.stored->uid(), c.expected) << "kept for the next start";
  }
}

TEST_F(HomeDeviceStatusTest, FeaturesShapeTheRowsAndTheFirmwareVersionIsSaved) {
  // Before any answer both rows are shown, whatever the features turn out to be.
  EXPECT_TRUE(status->groupRowShown());
  EXPECT_TRUE(status->fastFolderRowShown());
  // Changing the features does not move the rows by itself; they follow when a system answer
  // arrives.
  f.session.features = {};
  status->appear();
  f.device.system.answer(std::nullopt);
  EXPECT_TRUE(status->groupRowShown()) << "no answer leaves the rows";
  status->appear();
  f.device.system.answer(QJsonValue(QJsonObject{{"version", "5.3.1"}, {"verno", 5030100}}));
  EXPECT_FALSE(status->groupRowShown());
  EXPECT_FALSE(status->fastFolderRowShown());
  EXPECT_EQ(user().sysVersion(), std::optional<QString>("5.3.1"));
  EXPECT_EQ(user().sysVerno(), 5030100);
  // With 5 among the features the fast-folder row comes back, while the group row stays hidden.
  f.session.features = {5};
  status->appear();
  // No "verno" in this answer: the rows still follow the features, but the record is left alone.
  f.device.system.answer(QJsonValue(QJsonObject{{"version", "5.3.1"}}));
  EXPECT_FALSE(status->groupRowShown());
  EXPECT_TRUE(status->fastFolderRowShown());
  EXPECT_EQ(f.session.saves, 1) << "a version without its number is not saved";
}

TEST_F(HomeDeviceStatusTest, AnswersLandingAfterTheSessionEndedWriteNothingIntoTheRecord) {
  // Each answer asked for while SN1 was signed in lands after a sign-out and
  // a sign-in to SN2; the same answer within the session writes.
  struct Case {
    const char *name;
    // Answers the newest request of its kind. Each pass leaves its other requests unanswered, so
    // older ones from replaced statuses are still queued before it.
    std::function<void(HomeFakes &)> answer;
    bool groups = false;  // the answer writes the group names, not the record
  };
  const std::vector<Case> cases{
      {"device record",
       [](HomeFakes &f) {
         f.account.devices.answerLast(QJsonArray{QJsonObject{{"product", "P7"}, {"model", "M4"}}});
       }},
      {"account user",
       [](HomeFakes &f) {
         f.account.users.answerLast(QJsonObject{{"nickname", "阿美"}});
       }},
      {"firmware",
       [](HomeFakes &f) {
         f.device.system.answerLast(QJsonValue(QJsonObject{{"version", "5.3.1"}, {"verno", 5030100}}));
       }},
      {"group names",
       [](HomeFakes &f) {
         f.device.groups.answerLast(QJsonValue(QJsonArray{QJsonObject{{"path", "group/1"}, {"name", "家"}}}));
       },
       true},
  };
  for (const Case &c : cases) {
    // The second pass is the counterpart: the same answer does write while the session lasts. So
    // the silence in the first pass comes from the ended session and not from a useless answer.
    for (const bool ended : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ended ? " after the sign-out" : " within the session"));
      f.signIn(1, 1, 1, 1);
      // f is shared by all passes, so whatever the last one stored, saved or named is cleared
      // before the new status is made.
      f.session.stored.reset();
      f.session.groups.reset();
      f.session.saves = 0;
      make();
      status->appear();
      UserInfo next = user();
      if (ended) {
        // The session ends before the new record is put in, as in a sign-out followed by a
        // sign-in. A record is present again when the answer lands, so checking for a missing
        // record would not be enough.
        f.session.endSession();
        next.setSn(QStringLiteral("SN2"));
        next.setAccess_token(QStringLiteral("tok2"));
        f.session.record = next;
      }
      c.answer(f);
      if (ended) {
        EXPECT_EQ(f.session.saves, 0);
        EXPECT_FALSE(f.session.stored);
        // The late answer must neither bring SN1's record back nor put its values into SN2's.
        EXPECT_EQ(user().sn(), std::optional<QString>("SN2"));
        EXPECT_EQ(user().model(), std::nullopt);
        EXPECT_EQ(user().nickname(), std::nullopt);
        EXPECT_EQ(user().sysVersion(), std::nullopt);
        EXPECT_FALSE(f.session.groups) << "SN1's group names in SN2's session";
      } else if (c.groups) {
        ASSERT_TRUE(f.session.groups);
        EXPECT_EQ(f.session.groups->keys(), QStringList{"group/1"});
      } else {
        EXPECT_EQ(f.session.saves, 1);
        ASSERT_TRUE(f.session.stored);
        // The whole record is stored, with the serial number it was asked for.
        EXPECT_EQ(f.session.stored->sn(), std::optional<QString>("SN1"));
      }
    }
  }
}

TEST_F(HomeDeviceStatusTest, DiskCheckAlertsEndTheSessionOnTheDeviceList) {
  struct Case {
    QJsonValue data;
    // Chooses the wording when no disk is found: the administrator is told to insert one, another
    // user to contact the administrator.
    qint64 admin;
    const char *alert;  // nullptr: none
  };
  // A count of 0 gives the missing-disk alert even when "active" is true or absent; a count of 2
  // with "active" false gives the formatting alert. Data that is an array or null gives none.
  const std::vector<Case> cases{
      {QJsonObject{{"current_count", 2}, {"active", true}}, 1, nullptr},
      {QJsonObject{{"current_count", 2}, {"active", false}}, 1, "硬盘无法使用，请使用手机进行格式化！"},
      {QJsonObject{{"current_count", 0}, {"active", true}}, 1,
       "当前未识别到硬盘，设备无法正常使用，请关机后插入硬盘！"},
      {QJsonObject{{"current_count", 0}}, 0,
       "当前未识别到硬盘，设备无法正常使用，请联系管理员关机后插入硬盘！"},
      {QJsonArray{}, 1, nullptr},
      {QJsonValue(), 1, nullptr},
  };
  for (const Case &c : cases) {
    f.signIn(1, 1, 1, c.admin);
    f.dialogs.calls.clear();
    f.windows.clear();
    make();
    status->appear();
    // The disk answer is given with its envelope, "result" and "data", unlike the other device
    // answers, which are given as bare data.
    f.device.disks.answer(QJsonObject{{"result", true}, {"data", c.data}});
    if (!c.alert) {
      EXPECT_TRUE(f.dialogs.calls.isEmpty());
      continue;
    }
    EXPECT_EQ(f.dialogs.calls,
              QStringList{QStringLiteral("confirm 提示 %1 cancel:0").arg(QString::fromUtf8(c.alert))});
    // The windows stay open until the user has confirmed the alert.
    EXPECT_TRUE(f.windows.calls().isEmpty());
    f.dialogs.answer(IDialogs::kOk);
    // The other windows are closed before the device list is shown, so the list is not closed with
    // them.
    EXPECT_EQ(f.windows.calls(), (QStringList{"closeAllOtherWindows", "showDeviceList"}));
  }
  // No answer: nothing.
  status->appear();
  // Cleared after appear(), so that only the failed answer could add a sheet.
  f.dialogs.calls.clear();
  f.device.disks.answer(std::nullopt);
  EXPECT_TRUE(f.dialogs.calls.isEmpty());
}

}  // namespace
