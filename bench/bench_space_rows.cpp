// A large folder in a file space: the model state per entry, and what the
// main thread pays to take in, reorder and compare 100,000 rows.
// Measured, never asserted. Every benchmark runs 7 repetitions after a
// warm-up and reports mean, median, standard deviation and coefficient of
// variation.
//
//   bench_space_rows [google benchmark flags]
//
// First printed: model_bytes_per_entry, the heap a view model holding the
// folder keeps per entry (rows, names, interned folders and types), measured
// with mallinfo2 after the decoded records are gone; and
// selection_bytes_per_entry, what selecting every row adds.
#include "common/LogHelpers.h"
#include "fakes/FakeExecutor.h"
#include "fakes/FakeSpacePorts.h"
#include "ui/model/space/PrivateSpaceViewModel.h"
#include "ui/model/space/SpaceRows.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <cstdio>

namespace {

constexpr int kEntries = 100000;

// Entries as the device decoder makes them: a few folders' worth of photos,
// documents and sub-folders with realistic names.
FileRecords largeFolder(int n) {
  static const char *kTypes[] = {"jpg", "mp4", "dir", "docx", "pdf"};
  FileRecords files;
  files.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto info = std::make_shared<FileAttributeInfo>();
    const QString type = QString::fromLatin1(kTypes[i % 5]);
    info->fileName = QStringLiteral("IMG_20230512_") +
                     QString::number(100000 + (static_cast<qint64>(i) * 7919) % n) +
                     QStringLiteral("_holiday.") + type;
    info->fullName = QStringLiteral("/sata/storagedisk/home/user/Pictures/2023/") + *info->fileName;
    info->fileType = type;
    info->fileLength = (static_cast<qint64>(i) * 104729) % 500000000;
    info->fileTime = 1600000000 + (static_cast<qint64>(i) * 31337) % 100000000;
    info->star = i % 50 == 0 ? 1 : 0;
    files.append(info);
  }
  return files;
}

// Built once: making 100,000 records is slower than what is measured.
const FileRecords &sharedFolder() {
  static const FileRecords files = largeFolder(kEntries);
  return files;
}

// Bytes in use: small blocks plus the blocks malloc maps on their own.
size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_IngestRows(benchmark::State &state) {
  const FileRecords &files = sharedFolder();
  for (auto _ : state) {
    SpaceRows rows;
    rows.append(files);
    benchmark::DoNotOptimize(rows.count());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_IngestRows)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_SortRowsOffMainThread(benchmark::State &state) {
  SpaceRows rows;
  rows.append(sharedFolder());
  const auto key = static_cast<SpaceSortKey>(state.range(0));
  for (auto _ : state) {
    SpaceRows sorted = rows.sorted(key);
    benchmark::DoNotOptimize(sorted.count());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SortRowsOffMainThread)
    ->Arg(static_cast<int>(SpaceSortKey::NameAsc))
    ->Arg(static_cast<int>(SpaceSortKey::SizeDesc))
    ->Arg(static_cast<int>(SpaceSortKey::TimeAsc))
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// A view model holding 100,000 rows, fed through the fake file service.
struct LoadedModel {
  spacefakes::FakeSpaceFileService files;
  spacefakes::FakeSpaceSession session;
  spacefakes::RecordingSpaceCommands commands;
  testkit::FakeExecutor executor;
  PrivateSpaceViewModel vm{SpaceServices{&files, &session, &commands, nullptr, nullptr, &executor}};

  explicit LoadedModel(const FileRecords &rows) {
    vm.setCurrentPath(QStringLiteral("/sata/storagedisk/home/user/Pictures/2023"));
    vm.reloadCurrentPage();
    files.reply(0, spacefakes::listing(rows, 0, 1));
  }
};

// What sortLoadedRows costs the main thread: taking the snapshot, and
// swapping in the sorted rows when the worker is done (the sort itself is
// the worker's, measured above).
void BM_SortMainThreadShare(benchmark::State &state) {
  const FileRecords &rows = sharedFolder();
  LoadedModel model(rows);
  for (auto _ : state) {
    model.vm.sortLoadedRows(SpaceSortKey::NameDesc);
    state.PauseTiming();
    model.executor.runBackground();  // the worker's part
    state.ResumeTiming();
    model.executor.runMain();  // back on the main thread
  }
}
BENCHMARK(BM_SortMainThreadShare)
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// What a re-read reply of 100,000 rows costs the main thread: the records
// become rows and are compared with the rows shown (the selection rule).
void BM_ReReadReplyOnMainThread(benchmark::State &state) {
  const FileRecords &rows = sharedFolder();
  LoadedModel model(rows);
  for (auto _ : state) {
    model.vm.reloadCurrentPage();
    model.files.reply(model.files.lists.size() - 1, spacefakes::listing(rows, 0, 1));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ReReadReplyOnMainThread)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Every row selected: the selection's own share of the state.
void BM_SelectAll(benchmark::State &state) {
  const FileRecords &rows = sharedFolder();
  LoadedModel model(rows);
  for (auto _ : state) {
    model.vm.selectAll();
    benchmark::DoNotOptimize(model.vm.selectedRows().size());
  }
}
BENCHMARK(BM_SelectAll)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

// The state that stays per entry, measured once with fresh records: the rows
// share the records' name texts, so the records are released first and the
// rows' share is what their own release gives back.
void reportModelBytes() {
  auto records = std::make_unique<FileRecords>(largeFolder(kEntries));
  auto model = std::make_unique<LoadedModel>(*records);
  records.reset();
  const size_t withRows = heapInUse();
  model->vm.selectAll();
  const size_t withSelection = heapInUse();
  model.reset();
  const size_t without = heapInUse();
  std::printf("model_bytes_per_entry %.1f (rows, names, interned folders and types, the model)\n",
              static_cast<double>(withRows - without) / kEntries);
  std::printf("selection_bytes_per_entry %.1f (every row selected)\n",
              static_cast<double>(withSelection - withRows) / kEntries);
}

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // The screen log stays quiet: it would measure the log, not the model.
  LogHelpers::setSwitch([] { return false; });
  reportModelBytes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
