// Progress updates through the transfer record store: how many file updates
// per second it writes (queued by the callers, merged and written in batches
// on the store's own thread). Every update in a round names a different file,
// so nothing is merged away: each one reaches the database.
//
// Two placements of the database file: the temporary folder (a disk, so the
// figure includes the WAL's checkpoints) and /dev/shm (memory: the store's
// own work alone). Each is run 7 times after a warm-up round.
//
//   bench_transfer_store
#include "network/Manager/transfer/records/TransferRecords.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFiles = 10000;

QString tempTemplate(bool inMemory) {
  return inMemory ? QStringLiteral("/dev/shm/bench-transfer-store-XXXXXX") : QString();
}

struct Fixture {
  explicit Fixture(bool inMemory) : dir(inMemory ? QTemporaryDir(tempTemplate(true)) : QTemporaryDir()) {
    fill();
  }
  QTemporaryDir dir;
  std::shared_ptr<DBManager> store = std::make_shared<DBManager>(dir.filePath(DBManager::kFileName));
  RecordScope scope{QStringLiteral("alice"), QStringLiteral("SN-1")};
  TransferRecords records{store, [this] { return std::optional<RecordScope>(scope); }};
  TaskElementPtr task = std::make_shared<TaskElement>();

  void fill() {
    task->taskName = QStringLiteral("folder");
    task->taskType = TaskType::Folder;
    task->savePath = QStringLiteral("/share/up");
    QList<TransferElementPtr> files;
    for (int i = 0; i < kFiles; ++i) {
      auto info = std::make_shared<FileAttributeInfo>();
      info->fileName = QStringLiteral("IMG_%1.jpg").arg(i);
      info->fullName = QStringLiteral("file:///home/alice/Pictures/IMG_%1.jpg").arg(i);
      info->fileLength = 8 << 20;
      auto file = std::make_shared<TransferElement>();
      file->fileInfo = info;
      file->task = task;
      files << file;
    }
    task->setTransferArray(files);
    records.insert(*task, TaskModel::Upload);
  }

  void round(qint64 step) {
    const auto files = task->transferArray();
    for (const TransferElementPtr &file : files) {
      file->offset = step * 4096;
      file->currentPorgress = float(step) / 1000.0f;
      file->setPid(QStringLiteral("pid-%1").arg(step));
      task->baseFinishedLength = step * 4096;
      records.update(*file, TaskModel::Upload);
    }
    records.flush();
  }
};

void BM_StoreProgressUpdates(benchmark::State &state) {
  Fixture fixture(state.range(0) == 1);
  state.SetLabel(state.range(0) == 1 ? "memory" : "disk");
  fixture.round(1);  // warm-up: statements prepared, pages cached
  qint64 step = 2;
  for (auto _ : state) fixture.round(step++);
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.counters["updates_per_s"] =
      benchmark::Counter(double(state.iterations() * kFiles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreProgressUpdates)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(7)
    ->ComputeStatistics("min",
                        [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max",
                        [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });

}  // namespace

BENCHMARK_MAIN();
