// The file-type views' bars and the plain check-box header.
#include "fakes/Screenshot.h"
#include "ui/widgets/kit/KitButtons.h"
#include "ui/widgets/space/CheckBoxTableHeaderView.h"
#include "ui/widgets/space/DownToolBarForFTypeView.h"
#include "ui/widgets/space/UpToolBarForFTypeView.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

namespace {

// The tests cover three separate widgets: a bar whose buttons reach the delegate by their tag, a
// bar that shows a type's title and refreshes on a click, and a table header that runs a closure.
// One recording object implements both delegate interfaces and appends a word for each call, so a
// single list shows which calls came and in what order. The bars hold a plain pointer that is null
// until a test sets it, and clicks with no delegate must do nothing.
struct RecordingFileTypeDelegate : UpToolBarForFTypeViewDelegate, DownToolBarForFTypeViewDelegate {
  void fileTypeDelete() override { calls.append("delete"); }
  void fileTypeDownload() override { calls.append("download"); }
  void fileTypeUpload() override { calls.append("upload"); }
  void fileTypeRefresh() override { calls.append("refresh"); }
  QStringList calls;
};

TEST(UpToolBarForFTypeViewTest, ButtonTagsCallTheDelegateAndOtherTagsNothing) {
  UpToolBarForFTypeView bar;
  EXPECT_TRUE(bar.findChildren<QWidget *>().isEmpty());
  RecordingFileTypeDelegate delegate;
  // The order is mixed on purpose to tell the tags apart: 2002 gives upload, 2000 delete and 2001
  // download, while the neighbours 2003 and 1999 add nothing to the log.
  const int tags[] = {2002, 2000, 2001, 2003, 1999};
  for (int i = 0; i < 5; ++i) {
    auto *button = new BarIconBtn(QRect(i * 90, 0, 80, 32));
    button->setup("下载", "下载", "下载", QString::number(tags[i]), tags[i]);
    bar.addButton(button);
  }
  // No delegate yet: nothing to call.
  QTest::mouseClick(bar.findChildren<BarIconBtn *>()[0]->alpha0clickButton(), Qt::LeftButton);
  bar.delegate = &delegate;
  for (BarIconBtn *button : bar.findChildren<BarIconBtn *>())
    QTest::mouseClick(button->alpha0clickButton(), Qt::LeftButton);
  EXPECT_EQ(delegate.calls, QStringList({"upload", "delete", "download"}));
}

TEST(DownToolBarForFTypeViewTest, ShowsItsTypeBeforeTheArrowAndClicksRefresh) {
  DownToolBarForFTypeView bar;
  bar.resize(400, 40);
  RecordingFileTypeDelegate delegate;
  bar.delegate = &delegate;
  struct Case {
    QString classify, title;
  };
  for (const Case &c : {Case{"audio", "音乐"}, Case{"pic", "图片"}, Case{"zip", ""}, Case{"", ""}}) {
    bar.setClassify(c.classify);
    EXPECT_EQ(bar.titleLabel()->text(), c.title) << c.classify.toStdString();
    // An empty title counts as 0 wide whatever the label's own width is, so the button shrinks to
    // 0 + 24 = 24 and the arrow moves to x = 0. The arrow's y is (40 - 24) / 2 = 8.
    const int labelWidth = c.title.isEmpty() ? 0 : bar.titleLabel()->width();
    EXPECT_EQ(bar.refreshButton()->geometry(), QRect(30, 0, labelWidth + 24, 40));
    EXPECT_EQ(bar.arrowView()->geometry(), QRect(labelWidth, 8, 24, 24));
    EXPECT_EQ(bar.titleLabel()->y(), (40 - bar.titleLabel()->height()) / 2);
  }
  bar.setClassify("video");
  // Qt holds back the resize event of a hidden widget, so the bar is shown before its height
  // changes.
  bar.show();
  bar.resize(400, 50);
  EXPECT_EQ(bar.refreshButton()->height(), 50);
  // The arrow stays centred in the new height: (50 - 24) / 2 = 13.
  EXPECT_EQ(bar.arrowView()->y(), 13);
  // The label and the arrow are the button's: a click anywhere on it refreshes.
  EXPECT_EQ(bar.titleLabel()->parentWidget(), bar.refreshButton());
  QTest::mouseClick(bar.refreshButton(), Qt::LeftButton, {}, QPoint(5, 25));
  EXPECT_EQ(delegate.calls, QStringList({"refresh"}));
  bar.delegate = nullptr;
  // The handler is called directly with the delegate gone, so the log must stay at one entry.
  bar.onRefreshBtnClick();
  EXPECT_EQ(delegate.calls.size(), 1);
  EXPECT_FALSE(testkit::saveScreenshot(&bar, "space_file_type_bar").isEmpty());
}

TEST(CheckBoxTableHeaderViewTest, OnlyTheFirstSectionRunsTheBlock) {
  QStandardItemModel model(3, 3);
  QTableView table;
  auto *header = new CheckBoxTableHeaderView(&table);
  table.setHorizontalHeader(header);
  table.setModel(&model);
  table.resize(400, 200);
  table.show();
  EXPECT_FALSE(header->doCheckBoxClickedBlock);
  // No block: a click is harmless.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
  int clicks = 0;
  header->doCheckBoxClickedBlock = [&clicks] { ++clicks; };
  // Section 0 appears twice among the four clicks, hence a count of 2.
  for (int section : {0, 1, 2, 0})
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionPosition(section) + 5, 5));
  EXPECT_EQ(clicks, 2);
}

}  // namespace
