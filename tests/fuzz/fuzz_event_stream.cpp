// Feeds arbitrary bytes to the device event stream's reader: once whole and
// once split where the first byte says. Both feeds must give the same events
// (a chunk boundary never changes what is read), and every event text must
// decode and pass through the action table without trouble.

#include "common/UserInfo.h"
#include "network/Manager/events/DRVMessagePushManager.h"
#include "network/Manager/events/EventStreamParser.h"
#include "network/Manager/events/MessagePushInfo.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));
  const qsizetype at = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);

  EventStreamParser whole;
  const QStringList events = whole.feed(bytes);
  EventStreamParser split;
  QStringList pieces = split.feed(QByteArrayView(bytes).first(at));
  pieces += split.feed(QByteArrayView(bytes).sliced(at));
  check(pieces == events);

  UserInfo record;
  record.setUid(QStringLiteral("u-7"));
  record.setAdmin(1);
  for (const QString &text : events) {
    for (const MessagePushInfo &info : MessagePushInfo::decodeEventText(text)) {
      const auto action = DRVMessagePushManager::actionFor(info, &record, true);
      check(action != DRVMessagePushManager::Action::UpgradeReboot ||
            info.action == QLatin1String("upgrade_reboot"));
    }
  }
  return 0;
}
