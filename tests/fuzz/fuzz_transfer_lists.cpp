// Feeds arbitrary bytes to the transfer lists as the device's task list: every
// entry becomes a page row and a safe-box record row, or is skipped; every
// text they show is finite and every frame stays within its bounds. The same
// entries go to the offline downloads' lists, as qBittorrent rows of either
// segment, as aria2 status rows of each of its lists and as a torrent's file
// rows: numbers beyond 64 bits are refused, never cast, and a row's title
// is one line.
#include "common/LogHelpers.h"
#include "ui/model/offline/OffineTaskDetailListViewModel.h"
#include "ui/model/offline/OfflineTaskRules.h"
#include "ui/model/safebox/TransferRecordLayout.h"
#include "ui/model/transfers/TransferCells.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkPercent(const QString &text) {
  check(!text.contains(QStringLiteral("nan")) && !text.contains(QStringLiteral("inf")));
}

// What a row shows: its bar, its state and title, the question its delete
// asks.
void checkRow(const Aria2DownloadItem &row, OfflineTaskRules::Segment segment) {
  const OfflineTaskRules::RowLook look = OfflineTaskRules::rowLook(row, segment);
  check(look.progress >= 0 && look.progress <= 1);
  checkPercent(look.description);
  check(!look.title.contains(QLatin1Char('\n')) && !look.title.contains(QLatin1Char('\r')));
  check(!OfflineTaskRules::deleteQuestion(row, OfflineTaskRules::deleteCommand(row, segment)).isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  LogHelpers::setSwitch([] { return false; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const QJsonArray entries =
      doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("data")).toArray();
  for (const QJsonValue &entry : entries) {
    for (const auto segment : {OfflineTaskRules::Segment::Running, OfflineTaskRules::Segment::Finished}) {
      if (const auto offline = OfflineTaskRules::qbtRow(entry, segment)) {
        check(entry.isObject());
        checkRow(*offline, segment);
      }
    }
    if (entry.isObject()) {
      using Item = Aria2DownloadItem;
      for (const qint64 list : {Item::kActive, Item::kWaiting, Item::kStopped}) {
        const Item row = Item::fromAria2Status(entry.toObject(), list);
        check(!row.title.isEmpty());
        checkRow(row, list == Item::kStopped ? OfflineTaskRules::Segment::Finished
                                             : OfflineTaskRules::Segment::Running);
      }
    }
    BTDetailListModel::fromJson(entry.toObject());
    const TaskElementPtr row = TransferCells::deviceTaskRow(entry);
    check((row != nullptr) == entry.isObject());
    if (!row) continue;
    const TasklistRow page = TransferCells::tasklistRow(*row, TransferCells::kDeviceSegment);
    checkPercent(page.status.percentText);
    const auto info = TransferTaskInfo::fromJson(entry);
    check(info.has_value());
    const TransferRecordLook look = TransferRecordLayout::forDeviceTask(*info, QSize(800, 40), 15, 14);
    checkPercent(look.percent);
    check(look.progressValueFrame.width() >= 0 && look.progressValueFrame.width() <= 2000);
  }
  return 0;
}
