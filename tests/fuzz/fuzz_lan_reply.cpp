// Feeds arbitrary bytes to the LAN discovery answer reader and the device
// list: a record is only ever made from an input within the size limit, its
// name is fit to show, and the list never grows past its limit or holds a
// serial without an accepted prefix.

#include "network/lan/LanReply.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  static LanReply::Records records;
  const auto parsed = LanReply::parse(bytes, QHostAddress(QStringLiteral("192.168.1.2")));
  if (!parsed) return 0;
  check(bytes.size() <= LanReply::kMaxDatagramBytes);
  const QString name = parsed->record.value(QStringLiteral("name")).toString();
  check(name.size() <= LanReply::kMaxNameLength);
  for (const QChar c : name) check(c.category() != QChar::Other_Control);
  LanReply::merge(records, *parsed);
  check(records.size() <= LanReply::kMaxRecords);
  for (const auto &r : records) check(LanReply::hasAcceptedPrefix(r.value(QStringLiteral("sn")).toString()));
  if (records.size() == LanReply::kMaxRecords) records.clear();
  return 0;
}
