#pragma once
// SafeBoxQuestionInfo: one security question of the safe box, and the
// reading of the device's question lists.
//
// A question's id may come as a number or as decimal text: both are read
// (a device that sends numbers must get its own ids back). An entry that is
// not an object, or that has no "question" text, is skipped. A catalogue
// entry with no readable id takes its position in the reply (from 0); a
// stored question with none takes 0. At most kMaxQuestions entries are
// read; a longer list is cut there.
//
// Threading: pure functions.

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

struct SafeBoxQuestionInfo {
  qint64 qid = 0;
  QString question;
  bool operator==(const SafeBoxQuestionInfo &) const = default;
};

namespace SafeBoxQuestions {

inline constexpr int kMaxQuestions = 256;

// A question id given as a number (whole) or as decimal text.
std::optional<qint64> readQid(const QJsonValue &value);
// The catalogue ("listquestions"), in reply order.
QList<SafeBoxQuestionInfo> catalogue(const QJsonValue &data);
// The questions stored at set-up ("getquestion"), in reply order.
QList<SafeBoxQuestionInfo> stored(const QJsonValue &data);

}  // namespace SafeBoxQuestions
