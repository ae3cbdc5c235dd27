// Feeds arbitrary text to the log redaction, as any reply, URL or error text
// may reach a log line: it must never fail, and a secret held as a JSON
// string under a secret key never survives, whatever characters it holds.

#include "common/Redact.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  (void)Redact::text(text);

  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), size));
  if (doc.isObject()) (void)Redact::json(doc.object());

  // The text as the value of a secret, alone and inside a log line.
  const QString member =
      QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("token"), text}, {QStringLiteral("n"), 1}})
                            .toJson(QJsonDocument::Compact));
  const QString prefix = QStringLiteral("request:http://h/x------");
  const QString probe = text.trimmed();
  // A probe that the fixed parts of the line already hold proves nothing.
  const bool distinctive =
      probe.size() >= 6 && !probe.contains(QLatin1Char('\\')) && !probe.contains(QLatin1Char('"')) &&
      !QStringLiteral("{\"n\":1,\"token\":\"***\"}").contains(probe) && !prefix.contains(probe);
  for (const QString &line : {member, prefix + member}) {
    const QString out = Redact::text(line);
    if (distinctive) check(!out.contains(probe));
  }
  return 0;
}
