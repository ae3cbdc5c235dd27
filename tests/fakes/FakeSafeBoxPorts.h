#pragma once
// Fakes of the safe box's ports: a device whose requests wait in one queue,
// in the order they were sent, until the test answers them (each request is
// logged as one line: "open <password>", "setup <password> <qna JSON>",
// ...), and transfers that log what was done to them into a shared log.

#include "ui/model/safebox/SafeBoxPorts.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <deque>

namespace safeboxfakes {

class FakeSafeBoxService : public ISafeBoxService {
 public:
  QStringList log;

  void status(DataDone done) override { add(QStringLiteral("status"), std::move(done)); }
  void open(const QString &password, Done done) override { add("open " + password, wrap(std::move(done))); }
  void listQuestions(DataDone done) override { add(QStringLiteral("listquestions"), std::move(done)); }
  void setup(const QString &password, const QJsonArray &qna, Done done) override {
    add("setup " + password + " " + json(qna), wrap(std::move(done)));
  }
  void storedQuestions(DataDone done) override { add(QStringLiteral("getquestion"), std::move(done)); }
  void checkAnswers(const QJsonArray &qna, DataDone done) override {
    add("checkanswer " + json(qna), std::move(done));
  }
  void setPasswordByRequest(const QString &requestId, const QString &password, Done done) override {
    add("setpasswd " + requestId + " " + password, wrap(std::move(done)));
  }
  void modifyPassword(const QString &oldPassword, const QString &newPassword, Done done) override {
    add("modify " + oldPassword + " " + newPassword, wrap(std::move(done)));
  }
  void resetSafeBox(const QString &password, Done done) override {
    add("delete " + password, wrap(std::move(done)));
  }

  int waiting() const { return int(m_pending.size()); }
  // Answers the oldest waiting request: data (or a success) ...
  void answer(const QJsonValue &data = QJsonObject()) { take()(data, QString()); }
  // ... or a failure with the device's text.
  void fail(const QString &text) { take()(std::nullopt, text); }
  // Answers every waiting request with a failure (a test's end).
  void failAll() {
    while (!m_pending.empty()) fail(QString());
  }

  static QString json(const QJsonArray &array) {
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
  }

 private:
  static DataDone wrap(Done done) {
    return [done = std::move(done)](std::optional<QJsonValue> data, const QString &text) {
      done(data.has_value(), text);
    };
  }
  void add(const QString &line, DataDone done) {
    log << line;
    m_pending.push_back(std::move(done));
  }
  DataDone take() {
    EXPECT_FALSE(m_pending.empty());
    if (m_pending.empty()) return [](std::optional<QJsonValue>, const QString &) {};
    DataDone done = std::move(m_pending.front());
    m_pending.pop_front();
    return done;
  }
  std::deque<DataDone> m_pending;
};

class FakeSafeBoxTransfers : public ISafeBoxTransfers {
 public:
  explicit FakeSafeBoxTransfers(QStringList &log) : m_log(log) {}
  void pause() override { m_log << QStringLiteral("pause"); }
  void stopAndClear() override { m_log << QStringLiteral("stopAndClear"); }
  void deleteRecords() override { m_log << QStringLiteral("deleteRecords"); }

 private:
  QStringList &m_log;
};

}  // namespace safeboxfakes
