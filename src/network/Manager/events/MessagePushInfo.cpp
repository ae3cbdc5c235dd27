/*
 * Turns the text of a pushed event into MessagePushInfo records. decodeEventText parses the text
 * as a whole and falls back to its single lines, parseObject lets nothing but JSON objects
 * through, and fromEvent fills the record. For "format" and "upgrade" fromEvent then overwrites
 * the general values, so those branches must come after the common reads.
 */
#include "network/Manager/events/MessagePushInfo.h"

#include "network/Manager/call/DeviceJson.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

void setText(QString &field, const QJsonObject &event, const char *key) {
  // A member without a usable text leaves the field as it was, here the empty string.
  if (const auto text = DeviceJson::textValue(event.value(QLatin1String(key)))) field = *text;
}

std::optional<QJsonObject> parseObject(const QString &text) {
  QJsonParseError error{};
  // Through QString, so bytes that were not UTF-8 arrive as U+FFFD instead of
  // failing the whole event.
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

}  // namespace

MessagePushInfo MessagePushInfo::fromEvent(const QJsonObject &event) {
  MessagePushInfo info;
  setText(info.channel, event, "channel");
  setText(info.user, event, "user");
  setText(info.action, event, "action");
  info.name = DeviceJson::textValue(event.value(QStringLiteral("name")));
  info.progress = DeviceJson::integerValue(event.value(QStringLiteral("percent")));
  const QJsonValue content = event.value(QStringLiteral("content"));
  if (content.isObject()) info.content = content.toObject();

  if (info.action == QLatin1String("format")) {
    // Six steps count to 100; any other step is a tenth.
    const qint64 step = DeviceJson::integerValue(event.value(QStringLiteral("step")));
    const double divisor = step == 6 ? 6.0 : 10.0;
    // Step 3 gives 300 / 10 = 30 and step 6 gives 600 / 6 = 100; fractions are cut toward zero.
    const double percent = std::trunc(static_cast<double>(step) * 100.0 / divisor);
    // Converting a double outside the qint64 range is undefined, so the value is first held just
    // inside it (2^63 is about 9.22e18).
    info.progress = static_cast<qint64>(std::clamp(percent, -9.2e18, 9.2e18));
    info.state = DeviceJson::integerValue(event.value(QStringLiteral("state")));
  } else if (info.action == QLatin1String("upgrade")) {
    // Without a content object the reads below run on an empty one, and the name from the event
    // itself is still replaced.
    const QJsonObject c = info.content.value_or(QJsonObject());
    info.name = DeviceJson::textValue(c.value(QStringLiteral("status")));
    info.progress = DeviceJson::integerValue(c.value(QStringLiteral("percent")));
    info.state = DeviceJson::integerValue(c.value(QStringLiteral("errno")));
  }
  return info;
}

QList<MessagePushInfo> MessagePushInfo::decodeEventText(const QString &text) {
  QList<MessagePushInfo> infos;
  if (text.trimmed().isEmpty()) return infos;
  if (const auto object = parseObject(text)) {
    infos << fromEvent(*object);
    return infos;
  }
  // A single line has already failed as a whole, so trying it again would gain nothing.
  if (!text.contains(QLatin1Char('\n'))) return infos;
  for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (const auto object = parseObject(line)) infos << fromEvent(*object);
  }
  return infos;
}
