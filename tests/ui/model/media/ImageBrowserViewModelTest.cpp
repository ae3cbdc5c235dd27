// The picture viewer's logic over recorded image loads, a hand-run executor
// and recorded toasts.
#include "fakes/FakeExecutor.h"
#include "fakes/FakeMediaPorts.h"
#include "fakes/HandMadePng.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/media/ImageBrowserViewModel.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QFile>
#include <QImage>

namespace {

// Drives a picture viewer's logic with no window, network or real threads. A test opens a list at
// an index, and the load it starts waits in the fake files port until answer() feeds it bytes or
// nothing; the fake executor then runs the decoding and its main-thread follow-up. Results are
// read from look(), from the recorded loads and from the recorded toast calls. Pending loads are
// answered oldest first, which is how the tests play late answers to superseded loads.
FileRecords pictures(int count) {
  FileRecords list;
  for (int i = 0; i < count; ++i) {
    auto f = std::make_shared<FileAttributeInfo>();
    // The index picks the letter, so index 1 is /photos/b.png; tests recognise a picture by it in
    // titles and addresses.
    f->fullName = QStringLiteral("/photos/%1.png").arg(QChar(u'a' + i));
    f->fileName = QStringLiteral("%1.png").arg(QChar(u'a' + i));
    list << f;
  }
  return list;
}

// Encodes a real one-colour PNG, so decoding runs in full and the size is all a test has to check.
QByteArray png(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A well-formed PNG header announcing width x height (RGB), with the first
// rows of data only: decoding it whole would need width * height * 4 bytes.
QByteArray hugePng(quint32 width, quint32 height) {
  // A row is one filter byte plus 3 bytes per pixel: at width 30000 that is 90001 bytes, so four
  // rows hold 360004 bytes.
  const QByteArray rows(static_cast<qsizetype>(width * 3 + 1) * 4, '\0');
  return testkit::handMadePng(width, height, 8, 2, rows);  // 8 bits, RGB
}

// The process's peak resident memory in KiB (VmHWM), 0 when unknown.
qint64 peakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // Cuts off the six-character label, trims the padding and keeps what stands before the unit.
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return 0;
}

// Each test gets fresh fakes and a 200 x 200 view; the container's object name is what the
// recorded toast calls carry.
class ImageBrowserViewModelTest : public ::testing::Test {
 protected:
  ImageBrowserViewModelTest() {
    m_view.setObjectName(QStringLiteral("imageView"));
    m_vm.setContainer(&m_view);
    m_vm.setViewSize(QSize(200, 200));
  }
  // Answers the oldest load and runs the decoding.
  void answer(std::optional<QByteArray> bytes) {
    // A failed assertion ends only this helper, not the test that called it.
    ASSERT_TRUE(m_files.answerImage(std::move(bytes)));
    // Background work goes first, so that what it hands to the main thread is already queued when
    // runMain is called.
    m_executor.runBackground();
    m_executor.runMain();
  }

  mediafakes::FakeMediaFiles m_files;
  testkit::FakeExecutor m_executor;
  testkit::RecordingToasts m_toasts;
  QObject m_view;
  // Declared after the fakes it points to, so it is built after them and destroyed before them.
  ImageBrowserViewModel m_vm{{&m_files, &m_executor, &m_toasts}};
};

TEST_F(ImageBrowserViewModelTest, OpensTheChosenPictureFittedToTheView) {
  m_vm.openPictures(pictures(3), 1);
  // The spinner is up before any answer has arrived.
  EXPECT_EQ(m_toasts.calls(), QStringList{QStringLiteral("showSpinner imageView")});
  ASSERT_EQ(m_files.loads.size(), 1);
  EXPECT_EQ(
      m_files.loads.first().address,
      QStringLiteral(
          "http://device/drvapi/file/download?path=%2Fphotos%2Fb.png&action=open&client=ios&session=S"));
  // The title comes from the record, so it is there before the picture is.
  EXPECT_EQ(m_vm.look().title, QStringLiteral("b.png"));
  answer(png({400, 200}));
  EXPECT_EQ(m_toasts.calls().last(), QStringLiteral("forceHide"));
  // The width limits: 400 shrinks to 200, and 200 halves with it to 100.
  EXPECT_EQ(m_vm.look().image.size(), QSize(200, 100));
  EXPECT_FALSE(m_vm.look().placeholder);
}

TEST_F(ImageBrowserViewModelTest, ASmallPictureKeepsItsSize) {
  m_vm.openPictures(pictures(1), 0);
  answer(png({50, 40}));
  EXPECT_EQ(m_vm.look().image.size(), QSize(50, 40));
}

TEST_F(ImageBrowserViewModelTest, PreviousAndNextStayInsideTheList) {
  m_vm.openPictures(pictures(3), 0);
  // Left and Up go back, Right and Down go forward. Starting at 0, the first two steps stay at the
  // start and the fifth and sixth stay at the last index, 2.
  const struct {
    int key;
    int index;
  } steps[] = {{Qt::Key_Left, 0},  {Qt::Key_Up, 0},   {Qt::Key_Right, 1}, {Qt::Key_Down, 2},
               {Qt::Key_Right, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1},    {Qt::Key_Space, 1}};
  // Holds the count before each key, so a step is judged by what it adds and not by a total.
  qsizetype loads = m_files.loads.size();
  for (const auto &s : steps) {
    m_vm.keyReleased(s.key);
    EXPECT_EQ(m_vm.currentIndex(), s.index) << s.key;
    // An arrow loads a picture (the same one at an end); other keys nothing.
    EXPECT_EQ(m_files.loads.size(), loads + (s.key == Qt::Key_Space ? 0 : 1)) << s.key;
    loads = m_files.loads.size();
    // arg() replaces the lowest-numbered marker only, here %1, so the %2F sequences survive as
    // encoded slashes.
    EXPECT_TRUE(m_files.loads.last().address.contains(
        QStringLiteral("%2Fphotos%2F%1.png").arg(QChar(u'a' + s.index))));
  }
  // From index 1 the first call reaches 0 and the other two must stay there.
  m_vm.previous();
  m_vm.previous();
  m_vm.previous();
  EXPECT_EQ(m_vm.currentIndex(), 0);
}

TEST_F(ImageBrowserViewModelTest, OnlyTheNewestPictureIsShown) {
  m_vm.openPictures(pictures(2), 0);
  // Moves on while the first load is still pending, which leaves two loads in the queue.
  m_vm.next();
  ASSERT_EQ(m_files.loads.size(), 2);
  answer(png({100, 100}));  // the first picture's late answer
  EXPECT_TRUE(m_vm.look().image.isNull());
  answer(png({30, 20}));
  EXPECT_EQ(m_vm.look().image.size(), QSize(30, 20));
  EXPECT_EQ(m_vm.look().title, QStringLiteral("b.png"));
}

TEST_F(ImageBrowserViewModelTest, WhatCannotBeShownShowsThePlaceholder) {
  // The cut-short row keeps 40 bytes: the signature and the header chunk take 33, so the size can
  // be read but the pixel data is missing.
  const std::pair<const char *, std::optional<QByteArray>> cases[] = {
      {"no answer", std::nullopt},
      {"not a picture", QByteArray("<html>not found</html>")},
      {"cut short", png({64, 64}).left(40)},
      {"30000 x 30000", hugePng(30000, 30000)},
  };
  for (const auto &[what, bytes] : cases) {
    m_vm.openPictures(pictures(1), 0);
    answer(bytes);
    EXPECT_TRUE(m_vm.look().placeholder) << what;
    EXPECT_TRUE(m_vm.look().image.isNull()) << what;
    // The record is not cleared between rows, but opening adds a showSpinner, so a forceHide at
    // the end belongs to this row.
    EXPECT_EQ(m_toasts.calls().last(), QStringLiteral("forceHide")) << what;
  }
  // The next good picture replaces the placeholder.
  m_vm.openPictures(pictures(1), 0);
  answer(png({10, 10}));
  EXPECT_FALSE(m_vm.look().placeholder);
}

TEST_F(ImageBrowserViewModelTest, AHugePictureIsRefusedBeforeItIsAllocated) {
  // 30000 x 30000 x 4 bytes would be 3.6 GB; the reader's limit refuses it
  // from its header, whatever the file holds.
  const QByteArray huge = hugePng(30000, 30000);
  const qint64 before = peakKiB();
  // Refused with a box to fit into and also without one, as QSize() is an invalid size.
  EXPECT_FALSE(ImageBrowserViewModel::decodeFitted(huge, QSize(800, 600)));
  EXPECT_FALSE(ImageBrowserViewModel::decodeFitted(huge, QSize()));
  // Zero means the peak could not be read, and the comparison below would then prove nothing.
  ASSERT_GT(before, 0) << "no VmHWM in /proc/self/status";
  EXPECT_LT(peakKiB() - before, 64 * 1024) << "the peak grew by more than 64 MiB";
  // A large picture within the limit decodes at its fitted size.
  const std::optional<QImage> large = ImageBrowserViewModel::decodeFitted(png({2000, 1000}), QSize(300, 300));
  ASSERT_TRUE(large);
  // 2000 x 1000 in a 300 x 300 box: the width limits, and 1000 * 300 / 2000 gives 150.
  EXPECT_EQ(large->size(), QSize(300, 150));
}

TEST_F(ImageBrowserViewModelTest, AFileWithoutAPathIsToldAndNotLoaded) {
  auto nameless = std::make_shared<FileAttributeInfo>();
  nameless->fileName = QStringLiteral("x.png");
  m_vm.openPictures({nameless}, 0);
  // The whole record is compared, so this also shows that no spinner was started.
  EXPECT_EQ(m_toasts.calls(), QStringList{QStringLiteral("makeToast imageView 无法打开此图片")});
  EXPECT_TRUE(m_files.loads.isEmpty());
}

TEST_F(ImageBrowserViewModelTest, AnEmptyListKeepsWhatIsShownAndAnIndexOutsideIsClamped) {
  m_vm.openPictures(pictures(2), 1);
  answer(png({20, 20}));
  m_vm.openPictures({}, 0);
  EXPECT_EQ(m_vm.currentIndex(), 1);
  EXPECT_EQ(m_vm.look().image.size(), QSize(20, 20));
  // Answered loads leave the list, so an empty one means the empty opening asked for nothing.
  EXPECT_TRUE(m_files.loads.isEmpty());
  m_vm.openPictures(pictures(3), 9);
  EXPECT_EQ(m_vm.currentIndex(), 2);
  m_vm.openPictures(pictures(3), -1);
  EXPECT_EQ(m_vm.currentIndex(), 0);
}

TEST_F(ImageBrowserViewModelTest, ADoubleClickFlipsTheScaling) {
  EXPECT_EQ(m_vm.look().scaling, PictureScaling::DownOnly);
  m_vm.doubleClicked();
  EXPECT_EQ(m_vm.look().scaling, PictureScaling::UpOrDown);
  m_vm.doubleClicked();
  EXPECT_EQ(m_vm.look().scaling, PictureScaling::DownOnly);
}

TEST_F(ImageBrowserViewModelTest, ResizingLoadsThePictureAgainForTheNewSize) {
  m_vm.openPictures(pictures(1), 0);
  answer(png({400, 400}));
  EXPECT_EQ(m_vm.look().image.size(), QSize(200, 200));
  // Forgets the opening's spinner calls, so the check at the end covers the resize alone.
  m_toasts.clear();
  m_vm.resized(QSize(100, 50));
  ASSERT_EQ(m_files.loads.size(), 1);
  answer(png({400, 400}));
  // The height limits now: 400 shrinks to 50, and the width follows.
  EXPECT_EQ(m_vm.look().image.size(), QSize(50, 50));
  // Quietly: no spinner, no toast.
  EXPECT_TRUE(m_toasts.calls().isEmpty());
  EXPECT_EQ(m_vm.look().title, QStringLiteral("a.png"));
}

// A resize while the picture loads supersedes that load; the spinner goes
// when the newest load shows the picture or fails, never before.
TEST_F(ImageBrowserViewModelTest, AResizeWhileAPictureLoadsStillEndsItsSpinner) {
  // Both rounds use the same view model, so the second also starts from a picture already shown.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the newest load fails" : "the newest load shows the picture");
    m_toasts.clear();
    m_vm.openPictures(pictures(2), 1);
    m_vm.resized(QSize(100, 100));
    ASSERT_EQ(m_files.loads.size(), 2);
    answer(png({400, 400}));  // the superseded load
    EXPECT_EQ(m_toasts.calls(), QStringList{"showSpinner imageView"});
    // The explicit optional gives both branches a common type; a bare QByteArray and nullopt have
    // none.
    answer(fails ? std::nullopt : std::optional<QByteArray>(png({400, 400})));
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(m_toasts.calls(), (QStringList{"showSpinner imageView", "forceHide"}));
    EXPECT_EQ(m_vm.look().placeholder, fails);
    // A later resize stays quiet.
    m_vm.resized(QSize(50, 50));
    answer(png({400, 400}));
    EXPECT_EQ(m_toasts.calls().size(), 2);
  }
}

}  // namespace
