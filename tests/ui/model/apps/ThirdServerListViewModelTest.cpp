// The services grid: which entries a user sees on which device, the check
// before each entry, and the marked entry.
#include "ui/model/apps/ThirdServerListViewModel.h"

#include "fakes/FakeAppsPorts.h"
#include "fakes/FakeSessionPorts.h"

#include <gtest/gtest.h>

namespace {

using appsfakes::FixedDeviceModel;
using appsfakes::RecordingAppGate;

// Joins the identifiers in display order, so one string shows both which entries appear and where.
QString identifiers(const QList<IconLabelItem> &items) {
  QStringList out;
  for (const auto &item : items) out << item.identifier;
  return out.join(',');
}

TEST(ThirdServerEntriesTest, ByRightsModelAndFirmware) {
  using Facts = ThirdServerListViewModel::Facts;
  // Facts holds the administrator value, the firmware number and three model flags, in the order
  // N6, P7, M4Pro. The offline_download entry starts at 5020801 on an N6 and at 5030000 on other
  // models, while P7 and M4Pro get it even at 1 and 0. Without administrator rights just usb is
  // left, whatever the model.
  const struct {
    const char *name;
    Facts facts;
    const char *expected;
  } cases[] = {
      {"N6 at 5020800", {1, 5020800, true, false, false}, "baidu,usb"},
      {"N6 at 5020801", {1, 5020801, true, false, false}, "baidu,offline_download,usb"},
      {"other at 5029999", {1, 5029999, false, false, false}, "baidu,usb"},
      {"other at 5030000", {1, 5030000, false, false, false}, "baidu,offline_download,usb"},
      {"P7 on old firmware", {1, 1, false, true, false}, "baidu,offline_download,usb"},
      {"M4Pro on old firmware", {1, 0, false, false, true}, "baidu,offline_download,usb"},
      {"user", {0, 5030000, false, true, true}, "usb"},
      {"negative admin value", {-1, 5030000, true, true, true}, "usb"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(identifiers(ThirdServerListViewModel::entries(c.facts)), c.expected) << c.name;

  const auto all = ThirdServerListViewModel::entries({1, 5030000, false, false, false});
  EXPECT_EQ(all[0], (IconLabelItem{"百度云盘", "百度网盘", "baidu"}));
  EXPECT_EQ(all[1], (IconLabelItem{"天翼云", "doru", "offline_download"}));
  EXPECT_EQ(all[2], (IconLabelItem{"外部存储", "外部存储", "usb"}));
}

TEST(ThirdServerListViewModelTest, ChoosingChecksTheEntrysAppThenReports) {
  sessionfakes::FakeSessionFacts session;
  UserInfo record;
  record.setAdmin(1);
  record.setSysVerno(5030000);
  session.record = record;
  FixedDeviceModel model;
  QStringList log;
  RecordingAppGate gate(log);
  ThirdServerListViewModel grid({&session, &model, &gate});
  grid.load();
  ASSERT_EQ(grid.items().size(), 3);
  // Reports go into the gate's log, so the order of check and report can be compared.
  QObject::connect(&grid, &ThirdServerListViewModel::serviceChosen,
                   [&](const QString &id) { log << "chosen " + id; });

  // External storage is reported without a check. Indexes 3 and -1 lie outside the three entries
  // and must do nothing.
  const struct {
    int index;
    QStringList log;
  } cases[] = {{0, {"check baidu", "chosen baidu"}},
               {1, {"check owapp", "chosen offline_download"}},
               {2, {"chosen usb"}},
               {3, {}},
               {-1, {}}};
  for (const auto &c : cases) {
    log.clear();
    grid.choose(c.index);
    EXPECT_EQ(log, c.log) << c.index;
  }
  // The two invalid indexes came after 2 and left its mark in place.
  EXPECT_EQ(grid.selectIndex(), 2);

  // A stopped app keeps its entry marked without a report.
  gate.hold = true;
  log.clear();
  // The mark is set before the gate has answered, while the report waits for the answer.
  grid.choose(0);
  EXPECT_EQ(grid.selectIndex(), 0);
  EXPECT_EQ(log, QStringList{"check baidu"});
  // Switching the layout must not lose the mark; clearSelection() is what sets it back to -1.
  grid.setTable(true);
  EXPECT_EQ(grid.selectIndex(), 0);
  grid.clearSelection();
  EXPECT_EQ(grid.selectIndex(), -1);
}

TEST(ThirdServerListViewModelTest, UserSeesOnlyExternalStorageAndNoCheck) {
  sessionfakes::FakeSessionFacts session;
  UserInfo record;
  record.setAdmin(0);
  record.setSysVerno(5030000);
  session.record = record;
  FixedDeviceModel model;
  // For an administrator this model and firmware would bring all three entries, so the single one
  // below is due to the rights alone.
  model.p7 = true;
  QStringList log;
  RecordingAppGate gate(log);
  ThirdServerListViewModel grid({&session, &model, &gate});
  grid.load();
  QObject::connect(&grid, &ThirdServerListViewModel::serviceChosen,
                   [&](const QString &id) { log << "chosen " + id; });
  ASSERT_EQ(grid.items().size(), 1);
  // The index counts the visible entries: external storage is 0 here, where an administrator has
  // it at 2.
  grid.choose(0);
  EXPECT_EQ(log, QStringList{"chosen usb"});
  EXPECT_EQ(ThirdServerListViewModel::appKey("usb"), "");
  EXPECT_EQ(ThirdServerListViewModel::kSelectedColour, QColor(241, 242, 243));
}

}  // namespace
