// Reading the device's question lists: ids as numbers or decimal text, and
// entries a device should not send.
#include "ui/model/safebox/SafeBoxQuestionInfo.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

namespace {

// Passes JSON values through the readers that turn a device's reply into questions. readQid
// accepts whole numbers and decimal text and otherwise returns nothing, in which case catalogue
// and stored each supply their own fallback id. Both skip entries without a question, and
// catalogue also limits how many it returns.
TEST(SafeBoxQuestionInfoTest, IdsAreReadAsNumbersOrDecimalText) {
  // 9007199254740992 is 2^53, up to which a double holds every whole number exactly; larger ids
  // keep their precision only as text. Fractions, hex text and values beyond 64 bits are refused,
  // not rounded or cut.
  const std::pair<QJsonValue, std::optional<qint64>> cases[] = {
      {QJsonValue(3), 3},
      {QJsonValue(0), 0},
      {QJsonValue(-2), -2},
      {QJsonValue(9007199254740992.0), 9007199254740992LL},
      {QJsonValue("17"), 17},
      {QJsonValue(" 18 "), 18},
      {QJsonValue("9223372036854775807"), std::numeric_limits<qint64>::max()},
      {QJsonValue(2.5), std::nullopt},
      {QJsonValue(1e300), std::nullopt},
      {QJsonValue("x1"), std::nullopt},
      {QJsonValue("0x10"), std::nullopt},
      {QJsonValue(""), std::nullopt},
      {QJsonValue("99999999999999999999"), std::nullopt},
      {QJsonValue(true), std::nullopt},
      {QJsonValue(), std::nullopt},
      {QJsonValue(QJsonArray{1}), std::nullopt},
  };
  for (const auto &[value, id] : cases) {
    SCOPED_TRACE(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(SafeBoxQuestions::readQid(value), id);
  }
}

TEST(SafeBoxQuestionInfoTest, EntriesWithoutQuestionTextAreSkippedAndIdsFallBack) {
  // Skipped entries still count towards the position: "c?" is the third question read but stands
  // at index 4, so the catalogue gives it id 4. The stored list gives 0 instead.
  const QJsonArray reply{
      QJsonObject{{"qid", "5"}, {"question", "a?"}},
      QJsonObject{{"question", "b?"}},                          // no id
      42,                                                       // not an object
      QJsonObject{{"qid", "6"}},                                // no question
      QJsonObject{{"qid", QJsonObject{}}, {"question", "c?"}},  // an id of the wrong kind
  };
  EXPECT_EQ(SafeBoxQuestions::catalogue(reply), (QList<SafeBoxQuestionInfo>{{5, "a?"}, {1, "b?"}, {4, "c?"}}))
      << "the catalogue falls back on the position in the reply";
  EXPECT_EQ(SafeBoxQuestions::stored(reply), (QList<SafeBoxQuestionInfo>{{5, "a?"}, {0, "b?"}, {0, "c?"}}));
  for (const QJsonValue &notAList :
       {QJsonValue(), QJsonValue("list"), QJsonValue(QJsonObject{{"question", "a?"}})})
    EXPECT_TRUE(SafeBoxQuestions::catalogue(notAList).isEmpty());

  QJsonArray huge;
  for (int i = 0; i < 10000; ++i) huge.append(QJsonObject{{"qid", i}, {"question", QString::number(i)}});
  const QList<SafeBoxQuestionInfo> read = SafeBoxQuestions::catalogue(huge);
  ASSERT_EQ(read.size(), SafeBoxQuestions::kMaxQuestions);
  // Each id equals its position, so the last id shows that the first kMaxQuestions entries were
  // kept and the rest dropped.
  EXPECT_EQ(read.last().qid, SafeBoxQuestions::kMaxQuestions - 1);
}

}  // namespace
