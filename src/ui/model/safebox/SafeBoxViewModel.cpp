/*
 * Drives the gate as a small state machine in m_view. Submitting a password or answers checks the
 * input first, then sends a request under a spinner, and the completion shows a toast, changes the
 * view or runs the opened handler. First set-up and recovery share the password view: set-up goes
 * from password to questions, recovery from questions to password, and a non-empty m_requestId
 * tells submitNewPassword() which one it serves. Round counters drop replies that a newer
 * catalogue or recovery request has overtaken.
 */
#include "ui/model/safebox/SafeBoxViewModel.h"

#include "ui/model/safebox/SafeBoxPasswordRules.h"

#include <QJsonObject>

namespace rules = SafeBoxPasswordRules;

QString SafeBoxQuestionPicker::title() const {
  return isChosen() ? items.at(chosen) : placeholder;
}

SafeBoxViewModel::SafeBoxViewModel(Services services, QObject *parent)
    : QObject(parent), m_services(services) {
  // Numbered from 1, so the placeholders differ; answerProblem() compares titles, and three
  // unchosen pickers therefore count as unchosen, not as duplicates.
  for (int i = 0; i < kPickers; ++i) m_pickers[i].placeholder = kPickerPlaceholder + QString::number(i + 1);
}

void SafeBoxViewModel::setAnchors(QObject *screen, QObject *background) {
  m_screen = screen;
  m_background = background;
}

QString SafeBoxViewModel::questionTitle() const {
  return m_view == SafeBoxView::RecoveryQuestions ? kRecoveryTitle : kSetupTitle;
}

QString SafeBoxViewModel::userName() const {
  const std::optional<UserInfo> user = m_services.session ? m_services.session->user() : std::nullopt;
  if (!user) return QString();
  const QString nickname = user->nickname().value_or(QString());
  return nickname.isEmpty() ? user->userName().value_or(QString()) : nickname;
}

// ---- Helpers ---------------------------------------------------------------------------

void SafeBoxViewModel::setView(SafeBoxView view) {
  m_view = view;
  emit changed();
}

void SafeBoxViewModel::toast(QObject *where, const QString &text) {
  // Both anchors are QPointers, so once the screen object is destroyed the message is dropped
  // instead of reaching a dangling pointer.
  if (m_services.toasts && where) m_services.toasts->makeToast(where, text);
}

void SafeBoxViewModel::startSpinner() {
  if (m_services.toasts && m_background) m_services.toasts->showSpinner(m_background);
}

void SafeBoxViewModel::stopSpinner() {
  if (m_services.toasts) m_services.toasts->hide(nullptr);
}

void SafeBoxViewModel::opened() {
  if (m_opened) m_opened();
}

// ---- Views -----------------------------------------------------------------------------

void SafeBoxViewModel::showLoginView() {
  setView(SafeBoxView::SignIn);
}

void SafeBoxViewModel::showPasswordSetupView() {
  setView(SafeBoxView::Password);
}

// ---- Catalogue and pickers -------------------------------------------------------------

void SafeBoxViewModel::loadQuestionList() {
  // Each request carries its own number: with requests 1 and 2 in flight the counter is 2, so
  // reply 1 is dropped whether it comes before or after reply 2.
  const quint64 round = ++m_catalogueRound;
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->listQuestions([self, round](std::optional<QJsonValue> data, const QString &) {
    // A failed catalogue shows nothing; an older reply gives way to a newer one.
    if (!self || round != self->m_catalogueRound || !data) return;
    self->applyCatalogue(SafeBoxQuestions::catalogue(*data));
  });
}

void SafeBoxViewModel::applyCatalogue(const QList<SafeBoxQuestionInfo> &questions) {
  if (questions.size() < kPickers) {
    toast(m_background, kQuestionsUnavailable);
    return;
  }
  m_catalogue = questions;
  // The recovery's pickers hold the stored questions; the catalogue does not replace them.
  if (m_view == SafeBoxView::RecoveryQuestions) return;
  QStringList titles;
  for (const SafeBoxQuestionInfo &question : questions) titles << question.question;
  // Each picker starts on a different entry (0, 1, 2), which the minimum of three questions makes
  // possible. A reload resets choices the user made before it.
  for (int i = 0; i < kPickers; ++i) {
    m_pickers[i].items = titles;
    m_pickers[i].chosen = i;
  }
  emit changed();
}

void SafeBoxViewModel::applyStored(const QList<SafeBoxQuestionInfo> &questions) {
  if (questions.size() != kPickers) {
    toast(m_background, kQuestionsUnavailable);
    return;
  }
  m_stored = questions;
  for (int i = 0; i < kPickers; ++i) {
    // One item per picker leaves choose() nothing but index 0, so picker i keeps showing
    // m_stored[i], the order submitAnswers() relies on for the ids.
    m_pickers[i].items = QStringList{questions[i].question};
    m_pickers[i].chosen = 0;
  }
  emit changed();
}

void SafeBoxViewModel::choose(int picker, int item) {
  if (picker < 0 || picker >= kPickers) return;
  SafeBoxQuestionPicker &chosen = m_pickers[picker];
  if (item < 0 || item >= chosen.items.size()) return;
  chosen.chosen = item;
  emit changed();
}

// ---- Sign-in ---------------------------------------------------------------------------

void SafeBoxViewModel::signIn(const QString &password) {
  if (const auto problem = rules::signIn(password)) {
    toast(*problem == rules::kHasSpace ? m_screen : m_background, *problem);
    return;
  }
  startSpinner();
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->open(password, [self](bool ok, const QString &text) {
    if (!self) return;
    self->stopSpinner();
    if (!ok) return self->toast(self->m_background, text);
    self->opened();
  });
}

// ---- New password ----------------------------------------------------------------------

void SafeBoxViewModel::submitNewPassword(const QString &password, const QString &confirmation) {
  if (const auto problem = rules::newPassword(password, confirmation)) {
    toast(*problem == rules::kHasSpace ? m_screen : m_background, *problem);
    return;
  }
  // A request id is set only by acceptRequestId(), after the answers were accepted, so an empty id
  // means there is no recovery to finish.
  if (m_requestId.isEmpty()) {
    // The first set-up: the questions come next, nothing is sent yet.
    m_newPassword = password;
    loadQuestionList();
    setView(SafeBoxView::SetupQuestions);
    emit answersCleared();
    return;
  }
  startSpinner();
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->setPasswordByRequest(m_requestId, password, [self](bool ok, const QString &text) {
    if (!self) return;
    self->stopSpinner();
    // The request id survives a failure so the same call can be repeated; success clears it, since
    // a leftover id would send a later password down the recovery path.
    if (!ok) return self->toast(self->m_background, text);
    self->toast(self->m_background, kPasswordSet);
    self->m_requestId.clear();
    self->m_stored.clear();
    self->opened();
  });
}

// ---- Answers ---------------------------------------------------------------------------

std::optional<QString> SafeBoxViewModel::answerProblem(const std::array<QString, kPickers> &answers) const {
  // The first hit wins: with all answers filled in, two pickers on the same question and the third
  // unchosen, the duplicate is reported before the missing choice.
  for (const QString &answer : answers)
    if (rules::isBlank(answer)) return kAnswerEmpty;
  const auto same = [this](int a, int b) { return m_pickers[a].title() == m_pickers[b].title(); };
  if (same(0, 1) || same(1, 2) || same(0, 2)) return kDuplicateQuestion;
  for (const SafeBoxQuestionPicker &picker : m_pickers)
    if (!picker.isChosen()) return kChooseQuestion;
  return std::nullopt;
}

void SafeBoxViewModel::submitAnswers(const std::array<QString, kPickers> &answers) {
  if (const auto problem = answerProblem(answers)) return toast(m_background, *problem);
  const bool recovery = m_view == SafeBoxView::RecoveryQuestions;
  // A recovery answers exactly the stored questions, so they must be there.
  if (recovery && m_stored.size() != kPickers) return toast(m_background, kQuestionsUnavailable);
  QJsonArray qna;
  for (int i = 0; i < kPickers; ++i) {
    std::optional<qint64> qid;
    if (recovery) {
      qid = m_stored[i].qid;
    } else {
      // The picker holds only text, so the id is looked up by title; when the catalogue repeats a
      // title, the first entry supplies the id.
      const QString title = m_pickers[i].title();
      for (const SafeBoxQuestionInfo &question : m_catalogue) {
        if (question.question != title) continue;
        qid = question.qid;
        break;
      }
    }
    // An unmatched title still adds an empty object, keeping three entries in picker order; a
    // match with id 7 adds "7" as text beside the untouched answer.
    qna.append(qid ? QJsonObject{{QStringLiteral("qid"), QString::number(*qid)},
                                 {QStringLiteral("answer"), answers[i]}}
                   : QJsonObject());
  }
  if (recovery)
    sendAnswerCheck(qna);
  else
    sendSetup(qna);
}

void SafeBoxViewModel::sendSetup(const QJsonArray &qna) {
  startSpinner();
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->setup(m_newPassword, qna, [self](bool ok, const QString &text) {
    if (!self) return;
    self->stopSpinner();
    // m_newPassword is kept when the request fails, so the user can submit the answers again
    // without retyping it.
    if (!ok) return self->toast(self->m_background, text);
    self->toast(self->m_background, kPasswordSet);
    self->m_newPassword.clear();
    self->opened();
  });
}

void SafeBoxViewModel::sendAnswerCheck(const QJsonArray &qna) {
  startSpinner();
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->checkAnswers(qna, [self](std::optional<QJsonValue> data, const QString &text) {
    if (!self) return;
    self->stopSpinner();
    if (!data) return self->toast(self->m_background, text);
    self->acceptRequestId(*data);
  });
}

void SafeBoxViewModel::acceptRequestId(const QJsonValue &data) {
  const QJsonValue reqid = data.toObject().value(QStringLiteral("reqid"));
  QString id;
  // The id may come as text or as a number, so 42 becomes "42". Trimming serves the blank test
  // only; the id is stored as received.
  if (reqid.isString()) {
    id = reqid.toString();
  } else if (const std::optional<qint64> number = SafeBoxQuestions::readQid(reqid)) {
    id = QString::number(*number);
  }
  if (id.trimmed().isEmpty() || id.size() > kMaxRequestIdLength) {
    toast(m_background, kAnswerCheckFailed);
    return;
  }
  m_requestId = id;
  setView(SafeBoxView::Password);
}

// ---- Recovery --------------------------------------------------------------------------

void SafeBoxViewModel::forgetPassword() {
  // Everything left from an earlier set-up or recovery goes first. Until the reply fills m_stored,
  // its size is not three and submitAnswers() refuses to send.
  m_stored.clear();
  m_requestId.clear();
  m_newPassword.clear();
  emit answersCleared();
  emit newPasswordsCleared();
  setView(SafeBoxView::RecoveryQuestions);
  startSpinner();
  const quint64 round = ++m_recoveryRound;
  QPointer<SafeBoxViewModel> self(this);
  m_services.service->storedQuestions([self, round](std::optional<QJsonValue> data, const QString &text) {
    // An overtaken reply must leave before stopSpinner(), because the spinner still stands for the
    // newer request.
    if (!self || round != self->m_recoveryRound) return;
    self->stopSpinner();
    if (!data) return self->toast(self->m_background, text);
    self->applyStored(SafeBoxQuestions::stored(*data));
  });
}
