// The attribute panels as the kit opens them: a new window-modal panel on the
// anchor's window for each opening, filled from the record it is given, the
// home window's title buttons hidden while it is up and shown again however
// it closes. Screenshots of the file panel and the folder panel.
#include "fakes/Screenshot.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/model/kit/AttributeTexts.h"
#include "ui/widgets/space/AttributePanel.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

// The home window as the registry sees it: records its title buttons.
class FakeHomeWindow : public QWidget, public RegisteredWindow {
 public:
  void closeWindow() override { close(); }
  void bringToFront() override { show(); }
  // Keeps every call in order, so a test that compares the whole list notices a missing, repeated
  // or swapped one.
  void setTitleButtonsShown(bool shown) override { calls.append(shown ? "shown" : "hidden"); }
  QStringList calls;
};

// Opens panels through ShellAttributePanels with a fake home window registered in the registry.
// The panels reach that window's title buttons by way of the registry and take their parent from
// the anchor's window. Tests fetch the newest panel with lastPanel() and look at its labels.
class AttributePanelTest : public ::testing::Test {
 protected:
  AttributePanelTest() {
    home.resize(900, 600);
    home.show();
    registry.windowLoaded(WindowSlot::Home, &home);
    // A child of the home window, which owns it. It is never shown, as the tests need it only to
    // lead to its window.
    anchor = new QWidget(&home);
  }
  // Runs before the members are destroyed, so the registry lets go of the home window while that
  // still exists.
  ~AttributePanelTest() override { registry.clear(WindowSlot::Home); }

  // A record as a listing would give it. The type is taken from the name's ending, so a folder's
  // record has to set its own, and the counts stay unset.
  static FileAttributeInfoPtr file(const QString &name, const QString &path, qint64 size) {
    auto f = std::make_shared<FileAttributeInfo>();
    f->fileName = name;
    f->fullName = path;
    f->fileType = FileUtils::getFileTypeByName(name);
    f->fileLength = size;
    f->fileTime = 1714521600;
    return f;
  }

  WindowRegistryCore registry;
  FakeHomeWindow home;
  QWidget *anchor = nullptr;
  ShellAttributePanels panels{&registry};
};

TEST_F(AttributePanelTest, TheFilePanelShowsTheRecordAndHidesTheHomeButtonsWhileUp) {
  panels.showFileAttributes(
      anchor, file("2024 年度家庭开支预算表（最终版本，已核对）.xlsx",
                   "/sata/storagedisk/doc/2024 年度家庭开支预算表（最终版本，已核对）.xlsx", 1048576));
  // Guarded, because the panel is deleted after it closes; the pointer then turns null by itself,
  // which the test relies on further down.
  QPointer<AttributePanel> panel = panels.lastPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isFolderPanel());
  EXPECT_EQ(panel->parentWidget(), &home);
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(home.calls, QStringList{"hidden"});
  // 1048576 is 1024 * 1024, so sizes are counted in steps of 1024 and shown with two decimals.
  EXPECT_EQ(panel->sizeLabel->text(), "1.00MB");
  // The expected text comes from the same helper and not from a fixed string, so the check does
  // not hang on the machine's time zone.
  EXPECT_EQ(panel->modifyDataLabel->text(), FileUtils::getDateFormat(1714521600));
  // A file has nothing to count, so this label is not even made.
  EXPECT_EQ(panel->fileNumLabel, nullptr);
  // The tooltip keeps the full name, since the label itself shows a shortened one.
  EXPECT_EQ(panel->filenameLabel->toolTip(), "2024 年度家庭开支预算表（最终版本，已核对）.xlsx");
  EXPECT_TRUE(panel->filenameLabel->text().contains(QStringLiteral("…"))) << "shortened in the middle";
  EXPECT_EQ(panel->fullnameLabel->toolTip(),
            FileUtils::getTextWith("/sata/storagedisk/doc/2024 年度家庭开支预算表（最终版本，已核对）.xlsx",
                                   false));
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(panel, "AttributePanel_file").isEmpty());
  panel->cancelBtn->click();
  QApplication::processEvents();
  EXPECT_EQ(home.calls, QStringList({"hidden", "shown"}));
  // processEvents() does not carry out deferred deletes when no event loop is running, so they are
  // sent by hand; without this the panel would still be there at the next check.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(panel.isNull()) << "a panel is not reused";

  // A path of any length takes at most two lines, its end shortened.
  const QString deep = QStringLiteral("/深层目录").repeated(2000) + QStringLiteral("/a.txt");
  // The path is 5 * 2000 + 6 = 10006 characters long, far more than two lines can hold.
  panels.showFileAttributes(anchor, file("a.txt", deep, 1));
  AttributePanel *longPath = panels.lastPanel();
  ASSERT_NE(longPath, nullptr);
  // Zero-width spaces only mark where a line may break. They are taken out so that the length
  // below counts visible characters.
  const QString shown = longPath->fullnameLabel->text().remove(QChar(0x200B));
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
  EXPECT_LT(shown.size(), 100);
  // The tooltip is not shortened, however long the path is.
  EXPECT_EQ(longPath->fullnameLabel->toolTip().size(), FileUtils::getTextWith(deep, false).size());
  longPath->closePanelAction();
}

TEST_F(AttributePanelTest, TheFolderPanelShowsTheDevicesCountsAndEachOpeningIsFresh) {
  auto folder = file("旅行照片", "/photos/旅行照片", 0);
  // Overrides the type that file() worked out from the name, which has no ending to go by.
  folder->fileType = QStringLiteral("dir");
  folder->fileNum = 1234;
  folder->dirNum = 56;
  // 5 * 1024 * 1024 * 1024, shown as 5.00GB.
  folder->fileLength = 5368709120;
  folder->updateTime = QStringLiteral("2024-05-01 08:00:00");
  panels.showFolderAttributes(anchor, folder);
  QPointer<AttributePanel> first = panels.lastPanel();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isFolderPanel());
  EXPECT_EQ(first->sizeLabel->text(), "5.00GB");
  EXPECT_EQ(first->fileNumLabel->text(), "1234个文件");
  EXPECT_EQ(first->folderNumLabel->text(), "56个文件夹");
  EXPECT_EQ(first->modifyDataLabel->text(), "2024-05-01 08:00:00");
  QApplication::processEvents();
  EXPECT_FALSE(testkit::saveScreenshot(first, "AttributePanel_folder").isEmpty());
  // Closed as a window (Escape, the window's own close): the buttons return.
  first->reject();
  QApplication::processEvents();
  EXPECT_EQ(home.calls, QStringList({"hidden", "shown"}));

  // Has no counts, size or time set: the panel must show zeros and the text for a missing time,
  // not empty labels.
  auto empty = std::make_shared<FileAttributeInfo>();
  empty->fileName = QStringLiteral("空文件夹");
  empty->fullName = QStringLiteral("/空文件夹");
  panels.showFolderAttributes(anchor, empty);
  AttributePanel *second = panels.lastPanel();
  ASSERT_NE(second, nullptr);
  // Holds whether the first panel still awaits its deletion or is gone and the pointer is null.
  EXPECT_NE(second, first.data());
  EXPECT_EQ(second->fileNumLabel->text(), "0个文件");
  EXPECT_EQ(second->folderNumLabel->text(), "0个文件夹");
  EXPECT_EQ(second->sizeLabel->text(), "0B");
  EXPECT_EQ(second->modifyDataLabel->text(), AttributeTexts::kNoTime);
  EXPECT_EQ(second->filenameLabel->toolTip(), "空文件夹");
  second->closePanelAction();
  // Two openings give two full pairs: the second panel hides the buttons anew and gives them back
  // too.
  EXPECT_EQ(home.calls, QStringList({"hidden", "shown", "hidden", "shown"}));
}

}  // namespace
