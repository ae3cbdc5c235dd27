// The cloud-side Baidu task list: the chain of queries, the operations by
// status, and delete after the question.
#include "ui/model/baidu/BaiduTaskListViewModel.h"

#include "common/UserInfo.h"
#include "fakes/FakeBaiduPorts.h"
#include "fakes/FakeCommandPorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Runs the cloud task list against fakes, with each request answered by hand so that the order of
// queries is visible. One refresh is a chain: a query goes out, its answer or failure releases the
// next, and the rows are checked once the last is answered. The first number of a query becomes
// the type of its rows; the second differs by segment.
QJsonObject cloud(qint64 id, qint64 status) {
  return {{"task_id", id},     {"category", 1},     {"name", QStringLiteral("t%1").arg(id)},
          {"detail_info", ""}, {"status", status},  {"speed", 0},
          {"size", 1},         {"current_size", 0}, {"ctime", 0},
          {"mtime", 0}};
}

QJsonObject reply(const QJsonArray &list) {
  return {{"list", list}};
}

// vm is declared last, so it is destroyed first, while the fakes it was given pointers to still
// exist.
struct Rig {
  baidufakes::FakeBaiduRequests requests;
  testkit::FakeScheduler scheduler;
  commandfakes::AnsweringDialogs dialogs;
  sessionfakes::FakeSessionFacts facts;
  std::unique_ptr<BaiduTaskListViewModel> vm;
  Rig() {
    UserInfo user;
    user.setBaidu_device_id(QStringLiteral("bd"));
    facts.record = user;
    vm = std::make_unique<BaiduTaskListViewModel>(BaiduTaskListServices{&requests, &scheduler, &dialogs},
                                                  &facts);
  }
  QStringList ids() const {
    QStringList out;
    for (const BaiduTaskInfo &t : vm->rows()) out << QString::number(t.task_id.value_or(-1));
    return out;
  }
};

TEST(BaiduTaskListTest, TheChainRunsInOrderAndAFailedLinkAddsNothing) {
  Rig r;
  r.vm->appear();
  r.vm->doFetcherBaiduTaskList();  // waits for the running chain
  r.requests.take("cloud tasks 2 1").ok(reply({cloud(1, 1)}));
  r.requests.take("cloud tasks 2 3").fail("-1");
  r.requests.take("cloud tasks 1 1").ok(reply({cloud(2, 4)}));
  // The bare 5 is not an object and is skipped, so this link adds task 3 alone.
  r.requests.take("cloud tasks 1 3").ok(reply({cloud(3, 3), 5}));
  EXPECT_EQ(r.ids(), QStringList({"1", "2", "3"}));
  EXPECT_EQ(r.vm->rows().at(1).type, 1);
  // The fifth entry is the refresh asked for during the first chain, sent once that chain's fourth
  // link was answered.
  EXPECT_EQ(r.requests.log.mid(0, 5), QStringList({"cloud tasks 2 1", "cloud tasks 2 3", "cloud tasks 1 1",
                                                   "cloud tasks 1 3", "cloud tasks 2 1"}));
  // A failed last link keeps the rows.
  r.requests.take("cloud tasks 2 1").ok(reply({}));
  r.requests.take("cloud tasks 2 3").ok(reply({}));
  r.requests.take("cloud tasks 1 1").ok(reply({}));
  // Three empty answers came before this failure, yet the old three rows stay: a chain without a
  // good last link does not replace them.
  r.requests.take("cloud tasks 1 3").fail("-1");
  EXPECT_EQ(r.ids().size(), 3);
  r.vm->chooseSegment(1);
  EXPECT_TRUE(r.vm->rows().isEmpty());
  // A reply of the wrong shape adds nothing, like a failed link, and the chain still moves on.
  r.requests.take("cloud tasks 2 2").ok(QJsonValue("not a reply"));
  r.requests.take("cloud tasks 1 2").ok(reply({cloud(8, 2)}));
  EXPECT_EQ(r.ids(), QStringList({"8"}));
  r.vm->stop();
  r.scheduler.advance(5000);
  EXPECT_TRUE(r.requests.pending.isEmpty());
}

TEST(BaiduTaskListTest, PauseOnlyForStatus1Or3ResumeFor4RetryNothing) {
  Rig r;
  r.vm->doFetcherBaiduTaskList();
  r.requests.take("cloud tasks 2 1")
      .ok(reply({cloud(1, 1), cloud(2, 2), cloud(3, 3), cloud(4, 4), cloud(5, 6)}));
  r.requests.take("cloud tasks 2 3").ok(reply({}));
  r.requests.take("cloud tasks 1 1").ok(reply({}));
  r.requests.take("cloud tasks 1 3").ok(reply({}));
  r.requests.log.clear();
  for (int row = 0; row < 5; ++row) {
    // Both operations are tried on each row, ten calls in all, and three requests result. Statuses
    // 2 and 6 send nothing either way.
    r.vm->operateRow(row, true);
    r.vm->operateRow(row, false);
  }
  EXPECT_EQ(r.requests.log,
            QStringList({"cloud operate 1 bd 1", "cloud operate 3 bd 1", "cloud operate 4 bd 2"}));
  r.dialogs.answer = IDialogs::kCancel;
  r.vm->deleteRow(0, nullptr);
  r.dialogs.answer = IDialogs::kOk;
  // Row 4 holds task 5, hence the id in the request. Its success starts the query chain again from
  // the first link.
  r.vm->deleteRow(4, nullptr);
  EXPECT_EQ(r.requests.log.last(), "cloud operate 5 bd 3");
  r.requests.take("cloud operate 5").ok();
  EXPECT_TRUE(r.requests.waiting("cloud tasks 2 1"));
}

}  // namespace
