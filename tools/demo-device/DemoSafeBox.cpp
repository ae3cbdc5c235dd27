// The demo device's safe box: its state machine and its salted hashes.
#include "DemoSafeBox.h"

#include "DemoSystemApi.h"

#include <QDir>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSet>
#include <QTextBoundaryFinder>

namespace demo {

namespace {

// seal() and matches() must use the same two values, or no stored hash would compare equal again.
constexpr int kIterations = 4096;
constexpr int kHashBytes = 32;
// The kinds of failed attempts held off by DemoAttempts.
const QString kPasswordAttempts = QStringLiteral("safebox-password");
const QString kAnswerAttempts = QStringLiteral("safebox-answer");

// The catalogue, as the device offers it.
const std::array<std::pair<const char *, const char16_t *>, 5> kCatalogue{{
    {"1", u"你的出生地是哪里？"},
    {"2", u"你母亲的名字是什么？"},
    {"3", u"你就读的小学叫什么名字？"},
    {"4", u"你最喜欢的颜色是什么？"},
    {"5", u"你的第一只宠物叫什么？"},
}};

// Accepts "3", " 3 " and 3. A fraction such as 3.5 fails because it does not survive the round
// trip through qint64, and a value of another kind leaves ok false.
std::optional<qint64> questionId(const QJsonValue &value) {
  bool ok = false;
  qint64 id = 0;
  if (value.isString()) id = value.toString().trimmed().toLongLong(&ok);
  if (value.isDouble()) {
    id = qint64(value.toDouble());
    ok = double(id) == value.toDouble();
  }
  // Ids run from 1 to the size of the catalogue, here 5; questionText() relies on this range for
  // its index.
  if (!ok || id < 1 || id > qint64(kCatalogue.size())) return std::nullopt;
  return id;
}

// Looks the question up by position, so the entries of kCatalogue must stay in the order of their
// ids, without gaps: id 1 is index 0. The id must have passed questionId().
QString questionText(qint64 id) {
  return QString::fromUtf16(kCatalogue[size_t(id - 1)].second);
}

// Counts graphemes, not UTF-16 units, so a letter with a combining mark counts once. For "abc" the
// boundaries are 1, 2 and 3, then -1 ends the loop; an empty text gives 0.
int visibleLength(const QString &text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

QJsonObject safeBoxBadParams() {
  return failure(code::kBadParams);
}

}  // namespace

std::optional<QJsonObject> DemoSafeBox::call(const QString &path, const QString &method,
                                             const QJsonObject &params) {
  // Once path and method match, the call is answered here: an unknown or missing "cmd" ends as a
  // bad parameter, not as nothing.
  if (path != QLatin1String("/drvapi/v1/file") || method != QLatin1String("safebox")) return std::nullopt;
  const QString cmd = params.value(QStringLiteral("cmd")).toString();
  if (cmd == QLatin1String("status")) return status();
  if (cmd == QLatin1String("listquestions")) return listQuestions();
  if (cmd == QLatin1String("setup")) return setup(params);
  if (cmd == QLatin1String("open")) return open(params);
  if (cmd == QLatin1String("forgot")) return forgot(params);
  if (cmd == QLatin1String("modify")) return modify(params);
  if (cmd == QLatin1String("delete")) return remove(params);
  return safeBoxBadParams();
}

// ---- Secrets ---------------------------------------------------------------------------

DemoSafeBox::Secret DemoSafeBox::seal(const QString &text) {
  // A fresh salt for each call makes equal texts hash differently. The buffer may start
  // uninitialised because the next line fills all 16 bytes, as four 32-bit words.
  QByteArray salt(16, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
  return {salt, QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, text.toUtf8(), salt,
                                                   kIterations, kHashBytes)};
}

bool DemoSafeBox::matches(const Secret &secret, const QString &text) {
  // An empty salt means that no secret is set, as before setup() and after remove(); nothing
  // matches it, not even an empty text.
  if (secret.salt.isEmpty()) return false;
  const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, text.toUtf8(),
                                                             secret.salt, kIterations, kHashBytes);
  // Every byte is compared, whatever the first difference.
  unsigned char difference = hash.size() == secret.hash.size() ? 0 : 1;
  // The shorter size bounds the loop. Hashes of different size already started with difference at
  // 1, so they cannot come out equal.
  for (qsizetype i = 0; i < std::min(hash.size(), secret.hash.size()); ++i)
    difference |= static_cast<unsigned char>(hash[i] ^ secret.hash[i]);
  return difference == 0;
}

bool DemoSafeBox::fitsRules(const QJsonValue &password) {
  if (!password.isString()) return false;
  const QString text = password.toString();
  const int length = visibleLength(text);
  // Both ends are included: 6 and 20 characters pass, 5 and 21 do not.
  return !text.contains(QLatin1Char(' ')) && length >= 6 && length <= 20;
}

bool DemoSafeBox::passwordMatches(const QJsonValue &password) const {
  return password.isString() && matches(m_password, password.toString());
}

// Shared by open(), modify() and remove(), which return its refusal before they change anything. A
// password that is not a text is reported as a wrong attempt, like a wrong text.
std::optional<QJsonObject> DemoSafeBox::checkPassword(const QJsonValue &password) {
  const DemoCaller caller = m_context.caller();
  const QString &account = m_context.config.user;
  bool right = false;
  const bool checked = m_context.attempts.attempt(kPasswordAttempts, caller.source, account, [&] {
    right = passwordMatches(password);
    return right ? DemoAttempts::Outcome::Right : DemoAttempts::Outcome::Wrong;
  });
  // This must be asked before right, which is still false when no check took place; the caller
  // would otherwise be told that the password is wrong.
  if (!checked) return failure(code::kTooMany);
  // The class's own code, -42017, which hides nothing of code::kWrongPassword, the one for a local
  // login.
  if (!right) return failure(kWrongPassword);
  return std::nullopt;
}

QString DemoSafeBox::folder() const {
  return m_context.root.path() + QStringLiteral("/.SafeBox");
}

// ---- Commands --------------------------------------------------------------------------

QJsonObject DemoSafeBox::status() const {
  return success(QJsonObject{
      {QStringLiteral("status"), m_mounted ? QStringLiteral("mounted") : QStringLiteral("uninited")}});
}

QJsonObject DemoSafeBox::listQuestions() const {
  QJsonArray list;
  // The id goes out as text here and in "getquestion"; questionId() reads it back as text or as a
  // number.
  for (const auto &[qid, question] : kCatalogue)
    list.append(QJsonObject{{QStringLiteral("qid"), QString::fromLatin1(qid)},
                            {QStringLiteral("question"), QString::fromUtf16(question)}});
  return success(list);
}

std::optional<std::array<std::pair<qint64, QString>, 3>> DemoSafeBox::readAnswers(
    const QJsonValue &qna) const {
  const QJsonArray entries = qna.toArray();
  // toArray() gives an empty array for any other kind of value, so a missing "qna" is refused here
  // too.
  if (entries.size() != 3) return std::nullopt;
  std::array<std::pair<qint64, QString>, 3> answers;
  QSet<qint64> seen;
  for (int i = 0; i < 3; ++i) {
    const QJsonObject entry = entries.at(i).toObject();
    const std::optional<qint64> qid = questionId(entry.value(QStringLiteral("qid")));
    const QJsonValue answer = entry.value(QStringLiteral("answer"));
    // Ids are compared after conversion, so "1" and 1 in one request count as the same question
    // and are refused.
    if (!qid || seen.contains(*qid) || !answer.isString() || answer.toString().trimmed().isEmpty())
      return std::nullopt;
    seen.insert(*qid);
    // Trimming only serves the test for emptiness; the answer itself is kept as it was sent,
    // spaces included.
    answers[size_t(i)] = {*qid, answer.toString()};
  }
  return answers;
}

QJsonObject DemoSafeBox::setup(const QJsonObject &params) {
  if (m_mounted) return failure(kNotReady);
  const auto answers = readAnswers(params.value(QStringLiteral("qna")));
  // Everything in the request is checked before the folder is made and the first field is set, so
  // a refused set-up leaves the state as it was.
  if (!answers || !fitsRules(params.value(QStringLiteral("passwd")))) return safeBoxBadParams();
  // mkpath() also succeeds when the folder is already there, as it is after remove() or a restart.
  if (!QDir().mkpath(folder())) return failure(kNotReady);
  m_password = seal(params.value(QStringLiteral("passwd")).toString());
  for (size_t i = 0; i < 3; ++i) m_answers[i] = {(*answers)[i].first, seal((*answers)[i].second)};
  m_requestId.clear();
  m_mounted = true;
  m_context.safeBox.open(m_context.caller().session);
  return success();
}

QJsonObject DemoSafeBox::open(const QJsonObject &params) {
  if (!m_mounted) return failure(kNotReady);
  if (auto refusal = checkPassword(params.value(QStringLiteral("passwd")))) return *refusal;
  m_context.safeBox.open(m_context.caller().session);
  return success();
}

// Recovery runs over several calls: "getquestion" shows what to answer, "checkanswer" trades three
// right answers for m_requestId, and "setpasswd" spends that id. The first step is optional, the
// order of the other two is enforced by the id.
QJsonObject DemoSafeBox::forgot(const QJsonObject &params) {
  if (!m_mounted) return failure(kNotReady);
  const QString act = params.value(QStringLiteral("act")).toString();
  if (act == QLatin1String("getquestion")) {
    QJsonArray list;
    for (const Answer &answer : m_answers)
      list.append(QJsonObject{{QStringLiteral("qid"), QString::number(answer.qid)},
                              {QStringLiteral("question"), questionText(answer.qid)}});
    return success(list);
  }
  if (act == QLatin1String("checkanswer")) {
    const DemoCaller caller = m_context.caller();
    const QString &account = m_context.config.user;
    const auto answers = readAnswers(params.value(QStringLiteral("qna")));
    bool right = false;
    // An unreadable "qna" leaves answers empty and is reported as a wrong attempt, so it gets
    // kWrongAnswer and not kBadParams.
    const bool checked = m_context.attempts.attempt(kAnswerAttempts, caller.source, account, [&] {
      // Every stored question answered, in any order, each rightly.
      right = answers && std::all_of(m_answers.begin(), m_answers.end(), [&](const Answer &stored) {
                // Answers are paired by question id, not by position. Both sides hold three
                // different ids, so finding each stored one also means that no other was given.
                const auto given = std::find_if(answers->begin(), answers->end(), [&](const auto &answer) {
                  return answer.first == stored.qid;
                });
                return given != answers->end() && matches(stored.secret, given->second);
              });
      return right ? DemoAttempts::Outcome::Right : DemoAttempts::Outcome::Wrong;
    });
    if (!checked) return failure(code::kTooMany);
    if (!right) return failure(kWrongAnswer);
    // A second successful check replaces a pending id, so only the latest one is accepted.
    m_requestId = randomToken();
    return success(QJsonObject{{QStringLiteral("reqid"), m_requestId}});
  }
  if (act == QLatin1String("setpasswd")) {
    const QJsonValue reqid = params.value(QStringLiteral("reqid"));
    // Empty stands for no pending id; without the first test an empty "reqid" would equal it and
    // pass.
    if (m_requestId.isEmpty() || !reqid.isString() || reqid.toString() != m_requestId)
      return safeBoxBadParams();
    // The rules come before the id is spent, so a refused password can be corrected and sent again
    // with the same id.
    if (!fitsRules(params.value(QStringLiteral("passwd")))) return safeBoxBadParams();
    m_requestId.clear();  // good for one password
    m_password = seal(params.value(QStringLiteral("passwd")).toString());
    m_context.safeBox.open(m_context.caller().session);  // the client goes on into the box
    return success();
  }
  return safeBoxBadParams();
}

QJsonObject DemoSafeBox::modify(const QJsonObject &params) {
  if (!m_mounted) return failure(kNotReady);
  const QJsonValue newPassword = params.value(QStringLiteral("newpass"));
  // Checked before the old password, so a new one that breaks the rules does not cost an attempt.
  if (!fitsRules(newPassword)) return safeBoxBadParams();
  if (auto refusal = checkPassword(params.value(QStringLiteral("oldpass")))) return *refusal;
  // Comes only after the old password has proved right; earlier, this reply would tell whether a
  // guess in "newpass" is the current password. The comparison goes through the hash, as no clear
  // text is kept.
  if (passwordMatches(newPassword)) return failure(kUnchanged);
  m_password = seal(newPassword.toString());
  return success();
}

QJsonObject DemoSafeBox::remove(const QJsonObject &params) {
  if (!m_mounted) return failure(kNotReady);
  if (auto refusal = checkPassword(params.value(QStringLiteral("passwd")))) return *refusal;
  // The box and its content go; an empty folder stays for the next set-up.
  removeTree(folder());
  QDir().mkpath(folder());
  // With m_mounted false, setup() is accepted again and the other commands that need a box answer
  // kNotReady. The emptied secrets match nothing.
  m_mounted = false;
  m_password = {};
  m_answers = {};
  m_requestId.clear();
  // The open sessions are held by m_context.safeBox and not by the fields reset above, so they
  // need a call of their own.
  m_context.safeBox.closeAll();
  return success();
}

}  // namespace demo
