// The transfer page's 2 s refresh on the GUI thread, offscreen, with a long
// history: what one refresh costs when the same tasks only moved on (rows
// updated in place), when the task set changed (rows and the cells in view
// made again), and what a device task list of 500 entries costs to take in.
// Measured, never asserted; 7 repetitions after a warm-up.
//
//   bench_transfer_lists [google benchmark flags]
#include "common/LogHelpers.h"
#include "fakes/FakeScheduler.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/FakeTransferListPorts.h"
#include "fakes/RecordingToasts.h"
#include "ui/widgets/transfers/TasklistScreen.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

constexpr int kHistory = 5000;
constexpr int kLive = 20;

struct Page {
  testkit::FakeTransferLists lists;
  testkit::FakeTransferFiles files;
  testkit::FakeScheduler clock;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  std::unique_ptr<TasklistScreen> screen;

  Page() {
    QList<TaskElementPtr> live, history;
    for (int i = 0; i < kLive; ++i)
      live << testkit::transferTask(QStringLiteral("上传_%1.mp4").arg(i), TaskModel::Upload,
                                    i % 3 ? TaskState::Waiting : TaskState::Running, 0.01f * float(i),
                                    1 << 30);
    for (int i = 0; i < kHistory; ++i)
      history << testkit::transferTask(QStringLiteral("照片_%1.jpg").arg(i), TaskModel::FinishedUpload,
                                       TaskState::Finished, 1, 3'000'000);
    lists.queue(TransferDirection::Upload, false) = live;
    lists.history[int(TaskModel::FinishedUpload)] = history;
    screen = std::make_unique<TasklistScreen>(
        TransferListServices{&lists, &lists, &lists, &files, &clock, &toasts, &dialogs});
    screen->resize(1100, 700);
    screen->show();
    screen->selectSegment(0);
    QApplication::processEvents();
  }
};

void BM_RefreshInPlace(benchmark::State &state) {
  Page page;
  float progress = 0;
  for (auto _ : state) {
    progress += 0.001f;
    page.lists.queue(TransferDirection::Upload, false).first()->currentPorgress = progress;
    page.screen->refresh();
  }
}

void BM_RefreshChangedTasks(benchmark::State &state) {
  Page page;
  auto &live = page.lists.queue(TransferDirection::Upload, false);
  const TaskElementPtr spare = testkit::transferTask("spare.bin", TaskModel::Upload, TaskState::Waiting);
  for (auto _ : state) {
    // A task left the queue (or came back): the rows are rebuilt.
    if (live.last() == spare)
      live.removeLast();
    else
      live << spare;
    page.screen->refresh();
  }
}

void BM_DeviceTaskReply(benchmark::State &state) {
  Page page;
  page.screen->selectSegment(2);
  QJsonArray reply;
  for (int i = 0; i < 500; ++i)
    reply << QJsonObject{{"id", i},
                         {"pid", QStringLiteral("p%1").arg(i)},
                         {"state", i % 5},
                         {"type", i % 2 ? "cp" : "mv"},
                         {"size", 1000000},
                         {"len", i * 1000},
                         {"paths", QJsonArray{QStringLiteral("/docs/f%1.txt").arg(i), "/docs/g.txt"}},
                         {"to_dir", "/backup"},
                         {"end_at", 1700000000}};
  for (auto _ : state) {
    page.screen->refresh();
    page.lists.answerList(reply);
  }
}

#define LISTS_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->MinWarmUpTime(0.2)

LISTS_BENCH(BM_RefreshInPlace);
LISTS_BENCH(BM_RefreshChangedTasks);
LISTS_BENCH(BM_DeviceTaskReply);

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
