// The LAN search list: the search states (a search that ends stops the
// spinner and leaves one message), the rows with the name fallback, choosing
// and cancelling, under the item-model tester.
#include "ui/model/local/LocalModeSearchListViewModel.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

// Keeps the completion of a started scan until the test calls answer(), so the state between start
// and end can be checked without threads or timing. There is one slot: a second start before an
// answer replaces the completion of the first.
class FakeDiscovery : public LanDiscovery {
 public:
  void startScanDeviceByUdp(Completion completion) override {
    ++starts;
    pending = std::move(completion);
  }
  void answer(std::optional<LanReply::Records> records, std::optional<QString> error = std::nullopt) {
    // The slot is emptied before the callback runs. A callback that starts another scan can then
    // store its own completion without losing it, and answering one scan twice fails on the next
    // line.
    auto done = std::exchange(pending, {});
    // This assertion leaves only answer(), not the calling test, so the test goes on to its own
    // checks after the failure is recorded.
    ASSERT_TRUE(done);
    done(std::move(records), std::move(error));
  }
  int starts = 0;
  Completion pending;
};

// Without a name the key is left out altogether instead of being set to an empty text; that is the
// record the name fallback has to handle.
LanReply::Record record(const char *sn, const char *mac, const char *ip, const char *name = nullptr) {
  LanReply::Record r{{"sn", sn}, {"mac", mac}, {"ip", ip}, {"model", "M3"}, {"status", true}};
  if (name) r.insert("name", name);
  return r;
}

class LocalModeSearchListViewModelTest : public ::testing::Test {
 protected:
  // Reads through index() and data(), as a view would, so the comparisons cover the roles and the
  // row order together.
  QStringList rows() const {
    QStringList out;
    for (int i = 0; i < vm.rowCount(); ++i)
      out << vm.data(vm.index(i), LocalModeSearchListViewModel::NameRole).toString() + " | " +
                 vm.data(vm.index(i), LocalModeSearchListViewModel::DetailRole).toString();
    return out;
  }

  // The order matters: vm is built with a reference to discovery, and tester watches vm, so
  // destruction runs tester, vm, discovery. In Fatal mode an inconsistent model change aborts the
  // run instead of adding a failure.
  FakeDiscovery discovery;
  LocalModeSearchListViewModel vm{discovery};
  QAbstractItemModelTester tester{&vm, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(LocalModeSearchListViewModelTest, ListsTheDevicesFoundWithTheNameFallback) {
  vm.searchDevice();
  EXPECT_EQ(vm.view(), LocalModeSearchListViewModel::View::Searching);
  EXPECT_TRUE(vm.isSearching());
  EXPECT_EQ(vm.detailText(), QStringLiteral("正在搜索局域网内的设备"));
  // One record for each naming case. A given name wins; without one the end of the mac, colons
  // dropped, follows the fixed text: "...:EE:0F" gives "EE0F". An empty mac adds nothing, and the
  // short "A:B" gives just "AB".
  discovery.answer(LanReply::Records{record("W47Q1", "11:22:33:44:55:66", "192.168.1.5", "Study"),
                                     record("VQJ2", "AA:BB:CC:DD:EE:0F", "192.168.1.6"),
                                     record("Y5HD3", "", "192.168.1.7"),
                                     record("Y5HD4", "A:B", "192.168.1.8")});
  EXPECT_EQ(vm.view(), LocalModeSearchListViewModel::View::List);
  EXPECT_FALSE(vm.isSearching());
  EXPECT_EQ(rows(), (QStringList{"Study | 192.168.1.5", "Marvek家庭存储EE0F | 192.168.1.6",
                                 "Marvek家庭存储 | 192.168.1.7", "Marvek家庭存储AB | 192.168.1.8"}));
  EXPECT_EQ(vm.data(vm.index(0), LocalModeSearchListViewModel::IconRole).toString(),
            QStringLiteral("icon_device"));
  EXPECT_FALSE(vm.flags(vm.index(0)) & Qt::ItemIsSelectable) << "rows are never selected";
}

// A search that ends without devices stops the spinner and leaves one
// message: the failure's own ("扫描设备失败！") or "未搜索到设备".
TEST_F(LocalModeSearchListViewModelTest, FailedAndEmptySearchesStopWithOneMessageAndKeepThePreviousRows) {
  // A successful search comes first so that there is a row which the later searches could wrongly
  // clear.
  vm.searchDevice();
  discovery.answer(LanReply::Records{record("W47Q1", "11:22:33:44:55:66", "10.0.0.2")});
  ASSERT_EQ(vm.rowCount(), 1);

  struct Case {
    const char *what;
    std::optional<LanReply::Records> records;
    std::optional<QString> error;
    QString detail;
  };
  // A missing Records and an empty one mean different things: the first is a failed scan, with or
  // without an error text, the second a scan that worked and found nothing. The text "Network
  // unreachable" is replaced by the general failure message.
  const Case cases[] = {
      {"send failure", std::nullopt, QStringLiteral("Network unreachable"), QStringLiteral("扫描设备失败！")},
      {"no records object", std::nullopt, std::nullopt, QStringLiteral("扫描设备失败！")},
      {"nothing found", LanReply::Records{}, std::nullopt, QStringLiteral("未搜索到设备")},
  };
  // The cases run on the same vm, so each one also proves that a search can start again from the
  // message the last one left.
  for (const auto &c : cases) {
    vm.searchDevice();
    EXPECT_EQ(vm.view(), LocalModeSearchListViewModel::View::Searching) << c.what;
    EXPECT_TRUE(vm.isSearching()) << c.what;
    discovery.answer(c.records, c.error);
    EXPECT_EQ(vm.detailText(), c.detail) << c.what;
    EXPECT_FALSE(vm.isSearching()) << c.what << ": the spinner stops";
    // The view stays on Searching because the message is shown there. Whether a scan is running
    // must be read from isSearching(), not from view().
    EXPECT_EQ(vm.view(), LocalModeSearchListViewModel::View::Searching) << c.what;
    EXPECT_EQ(vm.rowCount(), 1) << c.what << ": the previous list stays";
  }
  // Searching again after a failure shows the list.
  vm.searchDevice();
  EXPECT_EQ(vm.detailText(), QStringLiteral("正在搜索局域网内的设备"));
  discovery.answer(LanReply::Records{record("W47Q9", "", "10.0.0.9")});
  EXPECT_EQ(vm.view(), LocalModeSearchListViewModel::View::List);
  // The new result replaces the kept row; it is not added below it.
  EXPECT_EQ(rows(), QStringList{"Marvek家庭存储 | 10.0.0.9"});
}

TEST_F(LocalModeSearchListViewModelTest, ChoosingHandsTheDeviceBackAndCancelDoesNot) {
  QList<LocalSearchListModel> chosen;
  int closes = 0;
  vm.setSelectBlock([&](const LocalSearchListModel &m) { chosen << m; });
  QObject::connect(&vm, &LocalModeSearchListViewModel::closeRequested, [&] { ++closes; });
  vm.searchDevice();
  discovery.answer(
      LanReply::Records{record("W47Q1", "11:22", "10.0.0.2"), record("W47Q2", "33:44", "10.0.0.3")});
  // Two rows are listed, so 0 and 1 are valid. Row 5 must neither reach the block nor ask to
  // close.
  vm.choose(5);
  EXPECT_TRUE(chosen.isEmpty());
  EXPECT_EQ(closes, 0);
  vm.choose(1);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0].ip, QStringLiteral("10.0.0.3"));
  EXPECT_EQ(chosen[0].sn, QStringLiteral("W47Q2"));
  // Choosing asks to close by itself, so the screen needs no cancel() after it.
  EXPECT_EQ(closes, 1);
  vm.cancel();
  EXPECT_EQ(chosen.size(), 1) << "cancel chooses nothing";
  // Cancelling sends the same closeRequested, taking the count from 1 to 2; only the select block
  // tells the two endings apart.
  EXPECT_EQ(closes, 2);
}

TEST_F(LocalModeSearchListViewModelTest, AScanEndingAfterTheScreenIsGoneChangesNothing) {
  auto *shortLived = new LocalModeSearchListViewModel(discovery);
  QSignalSpy changed(shortLived, &LocalModeSearchListViewModel::stateChanged);
  shortLived->searchDevice();
  EXPECT_EQ(changed.size(), 1);
  // The scan's completion is still held by discovery and now outlives the view model, so it has to
  // notice that its target is gone before it touches it.
  delete shortLived;
  discovery.answer(LanReply::Records{record("W47Q1", "", "10.0.0.2")});  // nothing to reach, nothing breaks
}

TEST(LocalSearchListModelTest, FillsFromADiscoveryRecord) {
  // The unknown key "extra" is passed over, and the absent "name" leaves an empty text. status is
  // false here because its default is true, so a field that was never read would show.
  const auto m = LocalSearchListModel::fromRecord(
      {{"sn", "W47Q1"}, {"mac", "AA"}, {"model", "M3"}, {"ip", "10.0.0.2"}, {"status", false}, {"extra", 1}});
  EXPECT_EQ(m.sn, QStringLiteral("W47Q1"));
  EXPECT_EQ(m.model, QStringLiteral("M3"));
  EXPECT_EQ(m.name, QString());
  EXPECT_FALSE(m.status);
  // The number 5 is not turned into the text "5", nor "yes" into a boolean.
  const auto defaults = LocalSearchListModel::fromRecord({{"sn", 5}, {"status", "yes"}});
  EXPECT_EQ(defaults.sn, QString()) << "a value of another kind leaves the field as it was";
  EXPECT_TRUE(defaults.status);
}

}  // namespace
