// The task detail's model: loading the files, the check boxes and the
// select-all box, and saving only what changed with both outcomes checked.
#include "ui/model/offline/OffineTaskDetailListViewModel.h"

#include "fakes/FakeOfflinePorts.h"
#include "fakes/FakeScheduler.h"
#include "fakes/RecordingToasts.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// One entry of the device's file list. Priority 0 means the file is left out and a higher one that
// it is wanted; the tests vary little else.
QJsonObject file(const char *name, qint64 priority, qint64 size = 1000) {
  return {{"name", name}, {"priority", priority}, {"size", size}, {"progress", 0.5}, {"is_seed", false}};
}

// Each test loads a file list through the fake back end, ticks boxes and saves, then reads the
// priority requests from the log. The model compares the boxes with the loaded priorities, so
// load() has to come before any ticking. Closing depends on a fake clock that the test moves
// itself.
class OffineTaskDetailListViewModelTest : public ::testing::Test {
 protected:
  OffineTaskDetailListViewModelTest() {
    m_view.setObjectName("view");
    Aria2DownloadItem element;
    element.source = "qbt";
    // The gid names the task in each priority request, hence "prio hash1 ..." in the expected
    // logs.
    element.gid = "hash1";
    element.title = "movies";
    offline::OfflineServices s;
    s.downloads = &m_downloads;
    s.scheduler = &m_clock;
    s.toasts = &m_toasts;
    m_vm = std::make_unique<OffineTaskDetailListViewModel>(s, element);
    m_vm->setAnchor(&m_view);
    QObject::connect(m_vm.get(), &OffineTaskDetailListViewModel::closeRequested, [this] { ++m_closed; });
  }
  // Clears the log after the answer, so that the listing request does not show up among the saves
  // a test checks.
  void load(const QJsonArray &files) {
    m_downloads.files = files;
    m_vm->loadDetailData();
    m_downloads.flush();
    m_downloads.log.clear();
  }

  QObject m_view;
  offlinefakes::FakeOfflineDownloads m_downloads;
  testkit::FakeScheduler m_clock;
  testkit::RecordingToasts m_toasts;
  std::unique_ptr<OffineTaskDetailListViewModel> m_vm;
  int m_closed = 0;
};

// With no rows there is no unticked box, so an empty list counts as all selected. An object is not
// searched for a list inside it: reading its "files" would have given one row, unticked, instead
// of none.
TEST_F(OffineTaskDetailListViewModelTest, FilesFillTheirRecordsAndTheSelectAllBox) {
  struct Case {
    const char *name;
    QJsonValue reply;
    int rows;
    bool allSelected;
  } cases[] = {
      {"all wanted", QJsonArray{file("a", 1), file("b", 6)}, 2, true},
      {"one left out", QJsonArray{file("a", 1), file("b", 0)}, 2, false},
      {"empty", QJsonArray{}, 0, true},
      {"entries of other kinds skipped", QJsonArray{5, "x", file("a", 1), QJsonArray{}}, 1, true},
      {"not a list", QJsonObject{{"files", QJsonArray{file("a", 0)}}}, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Aria2DownloadItem element;
    element.gid = "h";
    offline::OfflineServices s;
    s.downloads = &m_downloads;
    // A new model for each case, so no rows are left over from the case before.
    OffineTaskDetailListViewModel vm(s, element);
    m_downloads.files = c.reply;
    vm.loadDetailData();
    m_downloads.flush();
    EXPECT_EQ(vm.listArray().size(), c.rows);
    EXPECT_EQ(vm.allSelected(), c.allSelected);
  }
  // Keys of other names are ignored, values of other types leave the default.
  const BTDetailListModel m = BTDetailListModel::fromJson(
      QJsonObject{{"name", 5}, {"priority", "7"}, {"size", 12345}, {"avalilability", 2}, {"other", 1}});
  EXPECT_EQ(m.name, QString());
  EXPECT_EQ(m.priority, 0);
  EXPECT_EQ(m.size, 12345);
  EXPECT_EQ(m.avalilability, 2);
  // Numbers no 64-bit integer holds leave the default; others are read exactly.
  const BTDetailListModel huge = BTDetailListModel::fromJson(
      QJsonObject{{"priority", 1e300}, {"size", qint64(9007199254740993LL)}, {"avalilability", -1e19}});
  // 1e300 and -1e19 lie outside the 64-bit range, which ends near 9.22e18 on both sides.
  EXPECT_EQ(huge.priority, 0);
  // This is 2^53 + 1, which a double cannot hold; reading it by way of a double would give
  // 9007199254740992.
  EXPECT_EQ(huge.size, 9007199254740993LL);
  EXPECT_EQ(huge.avalilability, 0);
}

TEST_F(OffineTaskDetailListViewModelTest, TickingFollowsTheSelectAllBox) {
  load({file("a", 1), file("b", 0), file("c", 1)});
  EXPECT_FALSE(m_vm->allSelected());
  // b was the only unticked file, so ticking it alone turns the select-all box on; unticking a
  // turns it off again.
  m_vm->tapSelect(1, true);
  EXPECT_TRUE(m_vm->allSelected());
  m_vm->tapSelect(0, false);
  EXPECT_FALSE(m_vm->allSelected());
  m_vm->tapAllSelect(true);
  for (const auto &r : m_vm->listArray()) EXPECT_TRUE(r.checked());
  m_vm->tapAllSelect(false);
  for (const auto &r : m_vm->listArray()) EXPECT_FALSE(r.checked());
  EXPECT_FALSE(m_vm->allSelected());
  m_vm->tapSelect(9, true);  // beyond the list: nothing
}

// A request reads gid, positions joined by "|", new priority. Unticked files go first with 0, then
// newly ticked ones with 1, and a group without changes sends nothing. In the mixed case files 0
// and 2 are switched off and file 3 on, which gives "0|2 0" and then "3 1".
TEST_F(OffineTaskDetailListViewModelTest, SavingSendsOnlyWhatChangedAsPositionTexts) {
  struct Case {
    const char *name;
    QJsonArray files;
    std::function<void(OffineTaskDetailListViewModel &)> choose;
    QStringList sent;
  } cases[] = {
      {"select all of three unchecked",
       {file("a", 0), file("b", 0), file("c", 0)},
       [](auto &vm) { vm.tapAllSelect(true); },
       {"prio hash1 0|1|2 1"}},
      {"uncheck all",
       {file("a", 1), file("b", 1), file("c", 1)},
       [](auto &vm) { vm.tapAllSelect(false); },
       {"prio hash1 0|1|2 0"}},
      {"mixed",
       {file("a", 1), file("b", 0), file("c", 1), file("d", 0)},
       [](auto &vm) {
         vm.tapSelect(0, false);
         vm.tapSelect(3, true);
         vm.tapSelect(2, false);
       },
       {"prio hash1 0|2 0", "prio hash1 3 1"}},
      {"a higher priority kept",
       {file("a", 6), file("b", 0)},
       [](auto &vm) {
         // File a is back where it began, so it is not sent; sending it with 1 would lower its
         // priority from 6. Only b went from 0 to 1.
         vm.tapAllSelect(false);
         vm.tapAllSelect(true);
       },
       {"prio hash1 1 1"}},
      {"nothing changed", {file("a", 1)}, [](auto &) {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_toasts.clear();
    load(c.files);
    c.choose(*m_vm);
    m_vm->useSetting();
    m_downloads.flush();
    EXPECT_EQ(m_downloads.log, c.sent);
    // The success toast also shows when there was nothing to send.
    EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast view 修改离线下载文件子文件成功"}));
    m_downloads.log.clear();
  }
}

// The two requests run one after the other. If the first fails, the second is never sent; if the
// second fails, the first has already gone through. Both ways end in a single failure toast.
TEST_F(OffineTaskDetailListViewModelTest, EitherFailureKeepsTheScreenAndTheChoice) {
  for (const char *failing : {"prio hash1 0 0", "prio hash1 1 1"}) {
    SCOPED_TRACE(failing);
    m_toasts.clear();
    m_closed = 0;
    load({file("a", 1), file("b", 0)});
    m_vm->tapSelect(0, false);
    m_vm->tapSelect(1, true);
    m_vm->useSetting();
    auto first = m_downloads.take("prio hash1 0 0");
    if (QString(failing) == first.line) {
      first.done(false, "请求失败");
      EXPECT_FALSE(m_downloads.waiting("prio"));
    } else {
      first.ok();
      m_downloads.take("prio hash1 1 1").done(false, "请求失败");
    }
    EXPECT_EQ(m_toasts.calls(), QStringList({"makeToast view 修改失败"}));
    // Far beyond the two seconds after which a successful save closes the screen.
    m_clock.advance(10000);
    EXPECT_EQ(m_closed, 0);
    EXPECT_FALSE(m_vm->listArray().at(0).checked());
    EXPECT_TRUE(m_vm->listArray().at(1).checked());
  }
}

TEST_F(OffineTaskDetailListViewModelTest, ASuccessfulSaveClosesTwoSecondsLater) {
  load({file("a", 1)});
  m_vm->tapSelect(0, false);
  m_vm->useSetting();
  m_downloads.flush();
  // One millisecond short of the delay, to pin down both sides of the limit.
  m_clock.advance(1999);
  EXPECT_EQ(m_closed, 0);
  m_clock.advance(1);
  EXPECT_EQ(m_closed, 1);
}

}  // namespace
