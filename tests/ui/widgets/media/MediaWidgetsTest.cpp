// The picture viewer, the player's settings pane and the online-editing tip
// sheet as widgets (offscreen), with screenshots.
#include "fakes/EventLoop.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeMediaPorts.h"
#include "fakes/RecordingToasts.h"
#include "fakes/Screenshot.h"
#include "ui/model/AppEvents.h"
#include "ui/model/WindowRegistryCore.h"
#include "ui/widgets/media/APlayerMacSettingPane.h"
#include "ui/widgets/media/FileWPSPopView.h"
#include "ui/widgets/media/ImageBrowserWindow.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTest>

namespace {

// A picture with something to look at: sky, sun, hills.
QByteArray landscape(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(70, 130, 200));
  sky.setColorAt(1, QColor(250, 210, 150));
  p.fillRect(image.rect(), sky);
  p.setBrush(QColor(255, 230, 120));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(size.width() * 0.75, size.height() * 0.3), size.height() * 0.1, size.height() * 0.1);
  QPainterPath hills;
  hills.moveTo(0, size.height());
  hills.cubicTo(size.width() * 0.3, size.height() * 0.45, size.width() * 0.6, size.height() * 0.9,
                size.width(), size.height() * 0.55);
  hills.lineTo(size.width(), size.height());
  hills.closeSubpath();
  p.fillPath(hills, QColor(60, 120, 70));
  p.end();
  QByteArray bytes;
  // The buffer writes straight into bytes. With no file name to take a suffix from, save() needs
  // the format named. PNG keeps the exact pixel size, on which the fitting checks rest.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Builds records only and writes no file; the pixels come from answer(). Names count from zero, so
// pictures(3) runs from 风景0.png to 风景2.png and the title tells which entry is open.
FileRecords pictures(int count) {
  FileRecords list;
  for (int i = 0; i < count; ++i) {
    auto f = std::make_shared<FileAttributeInfo>();
    f->fullName = QStringLiteral("/photos/%1.png").arg(i);
    f->fileName = QStringLiteral("风景%1.png").arg(i);
    list << f;
  }
  return list;
}

// The window gets raw pointers to the registry, the fakes and the executor, all members here. They
// are constructed before the constructor body builds the window and destroyed after the destructor
// body has deleted it.
class ImageBrowserWindowTest : public ::testing::Test {
 protected:
  ImageBrowserWindowTest() {
    m_window = ImageBrowserWindow::showRegistered(m_registry, [this] {
      return new ImageBrowserWindow({&m_files, &m_executor, &m_toasts}, &m_registry);
    });
  }
  ~ImageBrowserWindowTest() override { delete m_window; }
  // Gives the image port's reply, then runs the work it sets off: background first, so that
  // main-thread work posted from there still runs in the same call. A failed ASSERT leaves only
  // this function; the calling test goes on.
  void answer(std::optional<QByteArray> bytes) {
    ASSERT_TRUE(m_files.answerImage(std::move(bytes)));
    m_executor.runBackground();
    m_executor.runMain();
  }

  WindowRegistryCore m_registry;
  mediafakes::FakeMediaFiles m_files;
  testkit::FakeExecutor m_executor;
  testkit::RecordingToasts m_toasts;
  ImageBrowserWindow *m_window = nullptr;
};

TEST_F(ImageBrowserWindowTest, ShowsTheFittedPictureAndTakesArrowsAndDoubleClicks) {
  ASSERT_TRUE(m_window);
  EXPECT_EQ(m_registry.controller(WindowSlot::ImageBrowser), m_window);
  EXPECT_EQ(m_window->objectName(), QStringLiteral("ImageBrowserWindow"));
  // A second opening brings the same window back.
  EXPECT_EQ(ImageBrowserWindow::showRegistered(m_registry, [] { return nullptr; }), m_window);
  m_window->resize(900, 600);
  testkit::waitUntil([&] { return m_window->isVisible(); });
  // Drops any loads recorded so far, so that answer() can only meet those made by openPictures().
  m_files.loads.clear();
  m_window->vc()->openPictures(pictures(3), 1);
  answer(landscape({1600, 900}));
  EXPECT_EQ(m_window->windowTitle(), QStringLiteral("风景1.png"));
  const QRect drawn = m_window->imageView()->imageRect();
  EXPECT_EQ(drawn.size(), QSize(900, 506));  // 900 x 900 * 900 / 1600, rounded down
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("picture_viewer")).isEmpty());

  // From index 1 of three pictures the right button goes to 2, then Left and Up each go one back,
  // to 1 and 0. At 0 the left button stays put instead of going round to 2.
  QTest::mouseClick(m_window->rightBtn(), Qt::LeftButton);
  EXPECT_EQ(m_window->vc()->currentIndex(), 2);
  QTest::keyRelease(m_window, Qt::Key_Left);
  QTest::keyRelease(m_window, Qt::Key_Up);
  EXPECT_EQ(m_window->vc()->currentIndex(), 0);
  QTest::mouseClick(m_window->leftBtn(), Qt::LeftButton);
  EXPECT_EQ(m_window->vc()->currentIndex(), 0);

  // No image is answered after the moves above, so the clicks are checked through the scaling
  // mode, not through a drawn picture.
  QTest::mouseClick(m_window->imageView(), Qt::LeftButton);
  EXPECT_EQ(m_window->vc()->look().scaling, PictureScaling::DownOnly);
  QTest::mouseDClick(m_window->imageView(), Qt::LeftButton);
  EXPECT_EQ(m_window->vc()->look().scaling, PictureScaling::UpOrDown);
}

// A 300 x 200 picture fits into 900 x 600, so it is left alone at first. After the double click it
// may grow: 900 / 300 and 600 / 200 are both 3, so it fills the window with no border.
TEST_F(ImageBrowserWindowTest, ASmallPictureKeepsItsSizeUntilADoubleClickFillsTheWindow) {
  m_window->resize(900, 600);
  m_window->vc()->openPictures(pictures(1), 0);
  // Keeps only the newest load, so that the answer goes to the picture just opened. The list must
  // not be empty, since end() - 1 needs an element.
  m_files.loads.erase(m_files.loads.begin(), m_files.loads.end() - 1);
  answer(landscape({300, 200}));
  EXPECT_EQ(m_window->imageView()->imageRect().size(), QSize(300, 200));
  QTest::mouseDClick(m_window->imageView(), Qt::LeftButton);
  EXPECT_EQ(m_window->imageView()->imageRect().size(), QSize(900, 600));
}

// The load itself succeeds with bytes; it is the decoding that fails. The model then reports the
// placeholder and the view's picture rectangle is empty.
TEST_F(ImageBrowserWindowTest, APictureThatCannotBeShownShowsThePlaceholder) {
  m_window->resize(900, 600);
  m_window->vc()->openPictures(pictures(1), 0);
  m_files.loads.erase(m_files.loads.begin(), m_files.loads.end() - 1);
  answer(QByteArray("not a picture"));
  EXPECT_TRUE(m_window->vc()->look().placeholder);
  EXPECT_TRUE(m_window->imageView()->imageRect().isEmpty());
  EXPECT_FALSE(testkit::saveScreenshot(m_window, QStringLiteral("picture_viewer_placeholder")).isEmpty());
}

TEST_F(ImageBrowserWindowTest, ResizingFitsThePictureAgain) {
  m_window->resize(900, 600);
  m_window->vc()->openPictures(pictures(1), 0);
  m_files.loads.erase(m_files.loads.begin(), m_files.loads.end() - 1);
  answer(landscape({1600, 900}));
  m_window->resize(400, 400);
  // The resize must have asked for the picture again; the check also keeps end() - 1 below valid.
  ASSERT_FALSE(m_files.loads.isEmpty());
  m_files.loads.erase(m_files.loads.begin(), m_files.loads.end() - 1);
  answer(landscape({1600, 900}));
  // The width is the limit in a 400 x 400 window: 900 * 400 / 1600 = 225. The size is read from
  // the model's image, so the picture itself has been scaled, not just its drawing rectangle.
  EXPECT_EQ(m_window->vc()->look().image.size(), QSize(400, 225));
}

TEST_F(ImageBrowserWindowTest, EscapeClosesTheViewerAndTheNextPictureReusesIt) {
  // Without this wait the check after Escape could pass on a window that had not appeared yet.
  ASSERT_TRUE(testkit::waitUntil([&] { return m_window->isVisible(); })) << "shown before Escape";
  QTest::keyClick(m_window, Qt::Key_Escape);
  EXPECT_FALSE(m_window->isVisible());
  // The factory returns null, so getting m_window back proves that Escape hid the window and left
  // it registered.
  EXPECT_EQ(ImageBrowserWindow::showRegistered(m_registry, [] { return nullptr; }), m_window);
  EXPECT_TRUE(m_window->isVisible());
  // Other keys leave it open.
  QTest::keyClick(m_window, Qt::Key_Space);
  EXPECT_TRUE(m_window->isVisible());
}

TEST(APlayerMacSettingPaneTest, DrawsTheOptionsAndPostsTheChoices) {
  AppEvents events;
  QStringList posted;
  QObject::connect(&events, &AppEvents::videoRotatSetting,
                   [&](const QVariantMap &info) { posted << info.value("rotat").toString(); });
  QObject::connect(&events, &AppEvents::videoScaleSetting,
                   [&](const QVariantMap &info) { posted << "scale " + info.value("scale").toString(); });
  APlayerMacSettingPane pane(&events);
  EXPECT_EQ(pane.size(), QSize(310, 270));
  ASSERT_EQ(pane.leftRows().size(), 4);
  EXPECT_EQ(pane.leftRows().at(0)->text(), QStringLiteral("字幕"));
  ASSERT_EQ(pane.rightItems(0).size(), 4);
  EXPECT_EQ(pane.rightItems(0).at(2)->text(), QStringLiteral("16:9"));
  EXPECT_EQ(pane.rightItems(1).at(2)->text(), QStringLiteral("水平翻转"));
  pane.show();
  // The third item of the second group posts 3 under the rotat key, and the second item of the
  // first group posts 1.333333 as the scale. The left row posts nothing and moves the selection,
  // hence two entries for three clicks.
  QTest::mouseClick(pane.rightItems(1).at(2), Qt::LeftButton);
  QTest::mouseClick(pane.rightItems(0).at(1), Qt::LeftButton);
  QTest::mouseClick(pane.leftRows().at(2), Qt::LeftButton);
  EXPECT_EQ(posted, (QStringList{"3", "scale 1.333333"}));
  EXPECT_TRUE(pane.viewModel()->leftArray().at(2).isSelect);
  EXPECT_TRUE(pane.rightItems(1).at(2)->styleSheet().contains(QStringLiteral("rgb(219,186,146)")));
  EXPECT_FALSE(pane.rightItems(1).at(0)->styleSheet().contains(QStringLiteral("rgb(219,186,146)")));
  EXPECT_FALSE(testkit::saveScreenshot(&pane, QStringLiteral("player_settings_pane")).isEmpty());
}

TEST(FileWPSPopViewTest, TheTickStoresAtOnceAndOnlyOkStartsEditing) {
  WindowRegistryCore registry;
  mediafakes::FakeDocumentFiles documents;
  QWidget window;
  window.resize(960, 680);
  window.show();
  DesktopTipSheets sheets(&documents, &registry);
  int started = 0;
  // showTip() returns while the modal sheet is still open, which lets the test click its buttons.
  ASSERT_TRUE(sheets.showTip(&window, [&] { ++started; }));
  FileWPSPopView *sheet = window.findChild<FileWPSPopView *>();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->isModal());
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("document_tip_sheet")).isEmpty());
  QTest::mouseClick(sheet->tipBtn, Qt::LeftButton);
  EXPECT_FALSE(documents.tip);
  EXPECT_EQ(sheet->model().tipImage(), QStringLiteral("icon_selct_date_s"));
  EXPECT_FALSE(testkit::saveScreenshot(sheet, QStringLiteral("document_tip_sheet_ticked")).isEmpty());
  QTest::mouseClick(sheet->closeBtn, Qt::LeftButton);
  EXPECT_EQ(started, 0);
  // The tick stays stored although the sheet was closed.
  EXPECT_FALSE(documents.tip);

  // The tip setting is already false here and a sheet still appears, so showTip() itself is not
  // stopped by it.
  ASSERT_TRUE(sheets.showTip(&window, [&] { ++started; }));
  // The closed first sheet may still be a child of the window for a while. Children are listed in
  // the order they were added, so last() picks the new sheet.
  testkit::waitUntil([&] { return window.findChildren<FileWPSPopView *>().size() == 1; });
  sheet = window.findChildren<FileWPSPopView *>().last();
  QTest::mouseClick(sheet->okBtn, Qt::LeftButton);
  EXPECT_EQ(started, 1);

  // No window: nothing is shown.
  QWidget hidden;
  EXPECT_FALSE(sheets.showTip(&hidden, [&] { ++started; }));
  EXPECT_FALSE(sheets.showTip(nullptr, [&] { ++started; }));
}

}  // namespace
