/*
 * Turns the device's question lists into SafeBoxQuestionInfo values; catalogue and stored share
 * one reader and differ only in the id given to an entry whose qid cannot be read.
 */
#include "ui/model/safebox/SafeBoxQuestionInfo.h"

#include "utils/JsonNumber.h"

#include <QJsonArray>
#include <QJsonObject>

namespace SafeBoxQuestions {

namespace {

QList<SafeBoxQuestionInfo> read(const QJsonValue &data, bool positionAsId) {
  QList<SafeBoxQuestionInfo> questions;
  const QJsonArray entries = data.toArray();
  // The limit counts accepted questions, so skipped entries do not use it up. Data that is not an
  // array reads as an empty list.
  for (qsizetype i = 0; i < entries.size() && questions.size() < kMaxQuestions; ++i) {
    const QJsonObject entry = entries.at(i).toObject();
    const QJsonValue question = entry.value(QStringLiteral("question"));
    if (!question.isString()) continue;
    const std::optional<qint64> qid = readQid(entry.value(QStringLiteral("qid")));
    // The position is the index in the reply, skipped entries included: after one skipped entry at
    // 0, the next gets 1.
    questions.append({qid.value_or(positionAsId ? qint64(i) : 0), question.toString()});
  }
  return questions;
}

}  // namespace

std::optional<qint64> readQid(const QJsonValue &value) {
  if (value.isDouble()) return JsonNumber::toWhole<qint64>(value);
  if (!value.isString()) return std::nullopt;
  bool ok = false;
  // Surrounding blanks are accepted, so " 12 " gives 12; "1.5", empty text or an overflowing
  // number gives nothing.
  const qint64 id = value.toString().trimmed().toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(id) : std::nullopt;
}

QList<SafeBoxQuestionInfo> catalogue(const QJsonValue &data) {
  return read(data, true);
}

QList<SafeBoxQuestionInfo> stored(const QJsonValue &data) {
  return read(data, false);
}

}  // namespace SafeBoxQuestions
