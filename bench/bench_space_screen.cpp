// A 100,000-entry folder in a space screen, offscreen: what the GUI thread
// pays to show it and to draw one frame while scrolling the list or the grid.
// Measured, never asserted. Each benchmark runs 7 repetitions after a
// warm-up and reports mean, median, standard deviation and coefficient of
// variation.
//
//   bench_space_screen [google benchmark flags]
//
//   BM_FirstPaint       the reply's rows taken in (item model reset) and the
//                       first frame of the list drawn
//   BM_ScrollFrameList  one scroll step to another place of the list and the
//                       frame drawn there (icons, texts, shading)
//   BM_ScrollFrameGrid  the same in the grid of 120-point items
//   BM_SelectAll        every row selected and mirrored into both views
#include "common/DRVGlobalInfo.h"
#include "common/LogHelpers.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeSpacePorts.h"
#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/space/SpaceScreen.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 100000;

FileRecords largeFolder() {
  static const char *kTypes[] = {"jpg", "mp4", "dir", "docx", "pdf"};
  FileRecords files;
  files.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    auto info = std::make_shared<FileAttributeInfo>();
    const QString type = QString::fromLatin1(kTypes[i % 5]);
    info->fileName = QStringLiteral("假期照片_%1.").arg(i, 6, 10, QChar('0')) + type;
    info->fullName = QStringLiteral("/相册/2023/") + *info->fileName;
    info->fileType = type == QLatin1String("dir") ? type : QStringLiteral("file");
    info->fileLength = (static_cast<qint64>(i) * 104729) % 500000000;
    info->fileTime = 1600000000 + (static_cast<qint64>(i) * 31337) % 100000000;
    files.append(info);
  }
  return files;
}

struct Screen {
  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceCommands commands;
  spacefakes::RecordingSpaceDialogs dialogs;
  testkit::FakeScheduler scheduler;
  testkit::FakeExecutor executor;
  std::unique_ptr<SpaceScreen> screen;

  Screen() {
    auto vm = std::make_unique<PrivateSpaceViewModel>(
        SpaceServices{&files, &session, &commands, &dialogs, &scheduler, &executor});
    vm->setCurrentPath(QStringLiteral("/相册/2023"));
    SpaceScreenServices services;
    services.executor = &executor;
    // Thumbnails never arrive: the frames draw the placeholders.
    services.thumbnailFetch = [](const QUrl &, std::function<void(std::optional<QByteArray>)>) {};
    screen = std::make_unique<SpaceScreen>(std::move(vm), services);
    screen->resize(1200, 800);
    screen->show();
    QApplication::processEvents();
  }
  void answer(const FileRecords &rows) {
    files.reply(files.lists.size() - 1, spacefakes::listing(rows, 0, 1));
  }
};

void draw(QWidget *viewport) {
  QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  viewport->render(&frame);
  benchmark::DoNotOptimize(frame.bits());
}

void BM_FirstPaint(benchmark::State &state) {
  const FileRecords rows = largeFolder();
  Screen s;
  for (auto _ : state) {
    s.screen->viewModel()->reloadCurrentPage();
    s.answer(rows);
    draw(s.screen->tableView()->viewport());
  }
}

void scrollFrames(benchmark::State &state, bool grid) {
  Screen s;
  s.answer(largeFolder());
  if (grid) s.screen->showCollection();
  QApplication::processEvents();
  QAbstractItemView *view =
      grid ? static_cast<QAbstractItemView *>(s.screen->gridView()) : s.screen->tableView();
  QScrollBar *bar = view->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    // Jumps spread over the whole folder, as a dragged scroll knob does.
    bar->setValue(static_cast<int>((static_cast<qint64>(bar->maximum()) * ((step++ * 37) % 101)) / 100));
    draw(view->viewport());
  }
  DRVGlobalInfo::setDisplayType(0);
}

void BM_ScrollFrameList(benchmark::State &state) {
  scrollFrames(state, false);
}

void BM_ScrollFrameGrid(benchmark::State &state) {
  scrollFrames(state, true);
}

void BM_SelectAll(benchmark::State &state) {
  Screen s;
  s.answer(largeFolder());
  for (auto _ : state) {
    s.screen->viewModel()->selectAll();
    s.screen->viewModel()->clearSelection();
  }
}

#define SPACE_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->MinWarmUpTime(0.2)

SPACE_BENCH(BM_FirstPaint);
SPACE_BENCH(BM_ScrollFrameList);
SPACE_BENCH(BM_ScrollFrameGrid);
SPACE_BENCH(BM_SelectAll);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  LogHelpers::setSwitch([] { return false; });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
