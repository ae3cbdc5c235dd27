// The space screen against the demo device: a folder of 450 entries pages
// in as the list scrolls, an in-place rename reaches the disk, and the
// documents space lists the documents of the whole device.
#include "SpaceScreenTestKit.h"

#include "fakes/DemoDeviceSignIn.h"
#include "fakes/EventLoop.h"
#include "network/Manager/files/NetworkFileManager.h"
#include "network/Manager/services/NetworkOthersManager.h"
#include "tools/DemoDeviceHarness.h"
#include "ui/model/space/NetworkSpaceServices.h"
#include "ui/widgets/space/SpaceScreens.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>

namespace {

using namespace spacescreen;
// Runs the space screen over the real network classes against a demo device that serves files from
// a folder on disk. A counting layer sits between the view model and the network service, so the
// tests can tell which pages were asked for as well as what was shown. Every reply comes in
// through the event loop; each step is therefore waited for, up to kWaitMs, and files are changed
// or checked directly under the device's root.
constexpr int kWaitMs = 30000;

// Counts the listings the screen asks for on their way to the device.
class CountingFiles : public ISpaceFileService {
 public:
  // Does not take ownership; the real service must outlive this one.
  explicit CountingFiles(ISpaceFileService *real) : m_real(real) {}
  void listFolder(const QString &path, qint64 page, qint64 rows, const QString &order,
                  SpaceListCompletion done) override {
    // Noted before the call is passed on, so a request counts from the moment it is asked,
    // answered or not. The first page of /big reads "/big 0 200".
    asked.append(QStringLiteral("%1 %2 %3").arg(path).arg(page).arg(rows));
    m_real->listFolder(path, page, rows, order, std::move(done));
  }
  // This and the calls below are passed on without a note, so asked holds folder listings only.
  void search(const QString &path, qint64 page, const QString &keyword, SpaceListCompletion done) override {
    m_real->search(path, page, keyword, std::move(done));
  }
  void operateStar(const QString &cmd, const QStringList &paths, SpaceDoneCompletion done) override {
    m_real->operateStar(cmd, paths, std::move(done));
  }
  void fileDetail(const QString &path, SpaceDataCompletion done) override {
    m_real->fileDetail(path, std::move(done));
  }
  void addFastFolder(qint64 fid, SpaceDoneCompletion done) override {
    m_real->addFastFolder(fid, std::move(done));
  }
  QStringList asked;

 private:
  ISpaceFileService *m_real;
};

class SpaceScreenDemoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(m_h.root() + "/big");
    // The numbers are padded to three digits, 000 to 449, so the order by name is also the order
    // by number.
    for (int i = 0; i < 450; ++i)
      demotest::writeFile(m_h.root() + QString("/big/文件 %1.txt").arg(i, 3, 10, QChar('0')), "x");
    // A fatal failure inside the sign-in would end only that function; the wrapper makes it end
    // SetUp too, and the test does not run without a session.
    ASSERT_NO_FATAL_FAILURE(testkit::signInAsAdmin(m_h.device().baseUrl(), kWaitMs));
  }

  // Takes the kit's services and swaps in the counting file service and the network rename. The
  // path is set before the view model goes into the screen, so the first listing is already for
  // that folder. The height of 640 is far too small for 200 rows, which gives the list something
  // to scroll.
  std::unique_ptr<SpaceScreen> make(const QString &root) {
    SpaceServices services = k.spaceServices();
    services.files = &m_counting;
    auto vm = std::make_unique<PrivateSpaceViewModel>(services);
    vm->setCurrentPath(root);
    SpaceScreenServices screen = k.screenServices();
    screen.rename = &m_rename;
    auto made = std::make_unique<SpaceScreen>(std::move(vm), screen);
    made->resize(1000, 640);
    return made;
  }

  ScreenKit k;
  demotest::DemoDeviceHarness m_h;
  // Shared by the listing and the rename service. The members from here on are in order of use,
  // each declared after the one it points to.
  std::shared_ptr<NetworkFileManager> m_files = std::make_shared<NetworkFileManager>();
  NetworkSpaceFileService m_service{m_files, std::make_shared<NetworkOthersManager>()};
  CountingFiles m_counting{&m_service};
  NetworkSpaceRename m_rename{m_files};
};

TEST_F(SpaceScreenDemoDeviceTest, ScrollingToTheEndOfA450EntryFolderAsksForTheNextPageOnce) {
  auto screen = make("/big");
  screen->show();
  ASSERT_TRUE(testkit::waitUntil([&] { return screen->itemModel()->rowCount() == 200; }, kWaitMs));
  ASSERT_EQ(m_counting.asked, QStringList({"/big 0 200"}));
  // 450 entries at 200 a page make three pages: 200, 200 and 50.
  EXPECT_EQ(screen->viewModel()->pages(), 3);
  // The table lays new rows out on a zero timer, and the wait above can end
  // before it ran (the listing's reply came in through the posted events it
  // sends last): until then the scroll bar has no range and scrolling asks
  // for nothing.
  auto *bar = screen->tableView()->verticalScrollBar();
  ASSERT_TRUE(testkit::waitUntil([&] { return bar->maximum() > 0; }, kWaitMs));
  // Reaching the end asks for the next page within this very call, which is why the list of
  // requests can be compared below without a wait.
  bar->setValue(bar->maximum());
  // Scrolling on while the page is on its way asks nothing more.
  for (int i = 0; i < 5; ++i) {
    // Setting a scroll bar to the value it already has signals nothing, so it is moved away first;
    // each pass is then a new arrival at the end.
    bar->setValue(bar->maximum() - 1 - i);
    bar->setValue(bar->maximum());
  }
  EXPECT_EQ(m_counting.asked, QStringList({"/big 0 200", "/big 1 200"}));
  ASSERT_TRUE(testkit::waitUntil([&] { return screen->itemModel()->rowCount() > 200; }, kWaitMs));
  EXPECT_EQ(m_counting.asked.size(), 2);
  EXPECT_EQ(screen->itemModel()->index(0, SpaceItemModel::NameColumn).data().toString(), "文件 000.txt");

  // On to the end: every name of the folder once, in order.
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        // Scrolls again on every poll, because each page that comes in moves the end further down.
        bar->setValue(bar->maximum());
        return screen->itemModel()->rowCount() >= 450;
      },
      kWaitMs));
  // The end was reached many times during the wait, yet each page was asked for once, and none
  // after the last.
  EXPECT_EQ(m_counting.asked, QStringList({"/big 0 200", "/big 1 200", "/big 2 200"}));
  QStringList names, expected;
  for (int r = 0; r < screen->itemModel()->rowCount(); ++r)
    names << screen->itemModel()->index(r, SpaceItemModel::NameColumn).data().toString();
  for (int i = 0; i < 450; ++i) expected << QString("文件 %1.txt").arg(i, 3, 10, QChar('0'));
  // Comparing whole lists would show a name that was doubled, skipped or out of order where two
  // pages meet.
  EXPECT_EQ(names, expected);
}

TEST_F(SpaceScreenDemoDeviceTest, ReturnInTheNameEditorRenamesOnTheDevice) {
  auto screen = make("/docs");
  screen->show();
  ASSERT_TRUE(testkit::waitUntil([&] { return screen->itemModel()->rowCount() > 0; }, kWaitMs));
  // The row is looked up by name, so the test does not depend on where the listing puts it; -1
  // means it was not found.
  int row = -1;
  for (int r = 0; r < screen->itemModel()->rowCount(); ++r)
    if (screen->itemModel()->index(r, SpaceItemModel::NameColumn).data().toString() == "readme.txt") row = r;
  ASSERT_GE(row, 0);
  auto *table = screen->tableView();
  const QModelIndex name = table->model()->index(row, SpaceItemModel::NameColumn);
  // The row is selected in the view model as well as made current in the table, so both point at
  // the file being renamed.
  screen->viewModel()->reloadSelectedStatus({row});
  table->setCurrentIndex(name);
  table->edit(name);
  // While a cell is being edited the table gives its editor as that cell's index widget.
  auto *editor = qobject_cast<QLineEdit *>(table->indexWidget(name));
  ASSERT_NE(editor, nullptr);
  editor->setText("说明 一.txt");
  // Taken before Return is pressed. The screen lists the folder again after the rename, so a
  // higher count tells that the files on disk can be checked.
  const qsizetype before = m_counting.asked.size();
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(testkit::waitUntil([&] { return m_counting.asked.size() > before; }, kWaitMs));
  EXPECT_TRUE(QFileInfo::exists(m_h.root() + "/docs/说明 一.txt"));
  EXPECT_FALSE(QFileInfo::exists(m_h.root() + "/docs/readme.txt"));
  ASSERT_TRUE(testkit::waitUntil(
      [&] {
        // The rows are refilled when the new listing arrives, so the name is polled for. The row
        // count is tested first because an empty model has no first index to start from. match()
        // stops at its first hit by default, so the size is 0 or 1.
        return screen->itemModel()->rowCount() > 0 &&
               screen->itemModel()
                       ->match(screen->itemModel()->index(0, 1), Qt::DisplayRole, "说明 一.txt")
                       .size() == 1;
      },
      kWaitMs));
}

TEST_F(SpaceScreenDemoDeviceTest, TheDocumentsSpaceListsEveryDocumentAndNothingElse) {
  // Written before the screen asks for its list. The first two count as documents and the video
  // must not.
  demotest::writeFile(m_h.root() + "/docs/报告.pdf", "%PDF");
  demotest::writeFile(m_h.root() + "/docs/预算.xlsx", "x");
  demotest::writeFile(m_h.root() + "/photos/trip.mp4", "v");
  // Declared before the screen that uses it, so it is destroyed after it.
  NetworkClassifyListService classify{m_files};
  std::unique_ptr<SpaceScreen> screen(makeDocumentScreen(k.spaceServices(), &classify, k.screenServices()));
  screen->resize(1000, 640);
  screen->show();
  // 450 + 3 documents; no folder, picture or video.
  ASSERT_TRUE(testkit::waitUntil([&] { return screen->itemModel()->rowCount() == 200; }, kWaitMs));
  // 453 documents at 200 a page: 200, 200 and 53.
  EXPECT_EQ(screen->viewModel()->pages(), 3);
  EXPECT_EQ(screen->itemModel()->index(0, SpaceItemModel::NameColumn).data().toString(), "readme.txt");
  // Covers the first page, the only one loaded so far.
  for (int r = 0; r < 200; ++r) {
    EXPECT_FALSE(screen->viewModel()->rows().isFolderLike(r)) << r;
  }
  EXPECT_TRUE(m_counting.asked.isEmpty());
}

}  // namespace
