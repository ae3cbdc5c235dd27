#pragma once
// The demo device's safe box: "/drvapi/v1/file" method "safebox", a small
// state machine over the root's ".SafeBox" folder.
//
//   {"cmd": "status"}                     -> {"status": "uninited" | "mounted"}
//   {"cmd": "listquestions"}              -> the five catalogue questions
//                                            [{"qid": "1".."5", "question"}]
//   {"cmd": "setup", "passwd", "qna"}     uninited only: the password and
//                                            three answers to three different
//                                            catalogue questions; makes the
//                                            folder and mounts the box
//   {"cmd": "open", "passwd"}             mounted only: checks the password
//   {"cmd": "forgot", "act": "getquestion"}              the three stored questions
//   {"cmd": "forgot", "act": "checkanswer", "qna"}       all three right: {"reqid"},
//                                            a request id good for one "setpasswd"
//   {"cmd": "forgot", "act": "setpasswd", "reqid", "passwd"}
//   {"cmd": "modify", "oldpass", "newpass"}
//   {"cmd": "delete", "passwd"}           empties the folder and returns to uninited
//
// The box is open for the session that set it up, opened it or set a new
// password by recovery (DemoSafeBoxGate): only such a session reaches the
// places in ".SafeBox" and the private notes. The status stays "mounted"
// once set up, whatever the session. Wrong passwords ("open", "modify",
// "delete") and wrong answers are held off per source after a few
// (DemoAttempts): -40030 until the delay has passed, even for the right one.
//
// Password rules as the client's: 6 to 20 characters as the user sees them,
// no space. Question ids are read as decimal text or numbers. The password
// and the answers are kept only as salted PBKDF2 hashes, never as clear
// text, and only in memory: a restarted demo device has an uninitialised
// box (its folder's files stay on disk). Refusals use the device's codes:
// -42017 wrong password, -42016 wrong answers, -42015 the new password is
// the old one, -42019 not set up (or set up already), -40002 a parameter.
//
// Threading: call() runs under the device's handler lock.

#include "DemoFamily.h"

#include <array>

namespace demo {

class DemoSafeBox : public DemoFamily {
 public:
  explicit DemoSafeBox(const DemoContext &context) : m_context(context) {}

  std::optional<QJsonObject> call(const QString &path, const QString &method,
                                  const QJsonObject &params) override;

  static constexpr int kWrongAnswer = -42016;
  static constexpr int kWrongPassword = -42017;
  static constexpr int kUnchanged = -42015;
  static constexpr int kNotReady = -42019;

 private:
  struct Secret {
    QByteArray salt;
    QByteArray hash;
  };
  struct Answer {
    qint64 qid = 0;
    Secret secret;
  };

  QJsonObject status() const;
  QJsonObject listQuestions() const;
  QJsonObject setup(const QJsonObject &params);
  QJsonObject open(const QJsonObject &params);
  QJsonObject forgot(const QJsonObject &params);
  QJsonObject modify(const QJsonObject &params);
  QJsonObject remove(const QJsonObject &params);
  // The three answers of a "qna", in order, or nothing when it is not three
  // objects with a known question id each and a non-empty answer.
  std::optional<std::array<std::pair<qint64, QString>, 3>> readAnswers(const QJsonValue &qna) const;
  bool passwordMatches(const QJsonValue &password) const;
  // Nothing when the password is right; else the refusal (a wrong password,
  // or too many of them), counted against the caller's address.
  std::optional<QJsonObject> checkPassword(const QJsonValue &password);
  QString folder() const;

  static Secret seal(const QString &text);
  static bool matches(const Secret &secret, const QString &text);
  static bool fitsRules(const QJsonValue &password);

  const DemoContext &m_context;
  bool m_mounted = false;
  Secret m_password;
  std::array<Answer, 3> m_answers;
  QString m_requestId;  // the pending request id; empty: none
};

}  // namespace demo
