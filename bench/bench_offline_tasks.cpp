// The offline task list's 3 s refresh with 2,000 tasks, offscreen: the rows
// replaced with a model reset (every row rebuilt) beside the rows updated in
// place (only the rows whose progress moved announced), each followed by the
// list view drawing the visible rows. Measured, never asserted: 7
// repetitions of each after a warm-up, the two interleaved at random, with
// mean, median, standard deviation and coefficient of variation.
//
//   bench_offline_tasks [google benchmark flags]
#include "ui/model/offline/OfflineTaskListViewModel.h"
#include "ui/widgets/offline/OfflineTaskListWindow.h"

#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

#include "BenchInterleaved.h"

#include <vector>

namespace {

constexpr int kTasks = 2000;

// One refresh's rows: every tenth task moved on since the last one.
QList<Aria2DownloadItem> tasks(int tick) {
  QList<Aria2DownloadItem> rows;
  rows.reserve(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    Aria2DownloadItem r;
    r.source = QLatin1String(i % 2 ? Aria2DownloadItem::kSourceAria2 : Aria2DownloadItem::kSourceQbt);
    r.gid = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
    r.title = QStringLiteral("ubuntu-%1-desktop-amd64.iso").arg(i);
    r.status = QStringLiteral("downloading");
    r.totalLength = 4'000'000'000;
    r.completedLength = 1'000'000 * (i + (i % 10 == 0 ? tick : 0));
    r.downloadSpeed = QString::number(i % 10 == 0 ? 1024 * tick : 0);
    rows.append(r);
  }
  return rows;
}

struct Screen {
  OfflineTaskListModel model;
  QListView view;
  OfflineTaskListCellDelegate cells{&model};
  Screen() {
    view.setModel(&model);
    view.setItemDelegate(&cells);
    view.setUniformItemSizes(true);
    view.resize(760, 480);
    view.show();
    model.resetRows(tasks(0), OfflineTaskRules::Segment::Running);
    QApplication::processEvents();
  }
};

void refresh(benchmark::State &state, bool inPlace) {
  Screen screen;
  std::vector<QList<Aria2DownloadItem>> replies{tasks(1), tasks(2)};
  int tick = 0;
  for (auto _ : state) {
    const auto &rows = replies[tick++ % 2];
    if (inPlace)
      screen.model.setRows(rows, OfflineTaskRules::Segment::Running);
    else
      screen.model.resetRows(rows, OfflineTaskRules::Segment::Running);
    // The view lays its rows out again (a reset defers that), then draws
    // them: both contenders pay for what the user sees.
    QApplication::processEvents();
    screen.view.viewport()->repaint();
    QApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void BM_RefreshRebuildsRows(benchmark::State &state) {
  refresh(state, false);
}
void BM_RefreshUpdatesInPlace(benchmark::State &state) {
  refresh(state, true);
}
BENCHMARK(BM_RefreshRebuildsRows)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ComputeStatistics("min",
                        [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RefreshUpdatesInPlace)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ComputeStatistics("min",
                        [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchInitializeInterleaved(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
