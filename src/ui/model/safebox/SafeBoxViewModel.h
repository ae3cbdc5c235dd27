#pragma once
// SafeBoxViewModel: the safe box's gate, where the user signs in, sets the
// box up the first time, or recovers a forgotten password. One screen with
// four views (SafeBoxView):
//
//   SignIn             the password; "进入保险箱" asks the device to open
//                      the box, "忘记密码?" starts the recovery;
//   Password           a new password typed twice: the first set-up's, or
//                      the recovery's once the answers were right;
//   SetupQuestions     "设置安全问题": three questions picked from the
//                      device's catalogue and answered; then "setup" sends
//                      the password with the answers;
//   RecoveryQuestions  "验证安全问题": the three questions stored at set-up,
//                      answered; the device checks them and hands back a
//                      request id, with which the new password is set.
//
// The pickers are data: each lists the catalogue and has a chosen item (or
// none); the catalogue is read when the screen appears and again when a
// first set-up password was accepted, and gives pickers 1, 2 and 3 its
// first three questions. A catalogue of fewer than three questions, or a
// stored-question reply of other than three, tells kQuestionsUnavailable and
// changes no picker. Question ids are read as numbers or decimal text
// (SafeBoxQuestionInfo); the answers carry them as decimal text, untrimmed
// answers, picker order; a recovery sends the stored questions' own ids.
//
// Every input rule is checked before anything is sent, and a refusal is a
// toast that changes nothing (SafeBoxPasswordRules; the space-in-password
// toast on the screen itself, every other one on its background, where the
// spinner of a request also goes). A device failure shows the request's
// text; the view stays as it was, so the user can try again. A success of
// "open", "setup" or "setpasswd" runs the opened handler (the home screen
// then shows the safe-box space).
//
// The typed secrets (the accepted new password until "setup", the request
// id until "setpasswd") live only in this object, which lives as long as
// its screen; they are never logged or shown.
//
// Threading: GUI thread. The services outlive the model; completions are
// guarded, so a model destroyed while a request is in flight is safe.

#include "ui/model/Toasts.h"
#include "ui/model/safebox/SafeBoxPorts.h"
#include "ui/model/safebox/SafeBoxQuestionInfo.h"
#include "ui/model/session/SessionPorts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>

enum class SafeBoxView { SignIn, Password, SetupQuestions, RecoveryQuestions };

// One question picker: the questions it offers and the one chosen, if any.
// An unchosen picker shows its placeholder ("问题选择1", "问题选择2", ...).
struct SafeBoxQuestionPicker {
  QStringList items;
  int chosen = -1;
  QString placeholder;
  bool isChosen() const { return chosen >= 0 && chosen < items.size(); }
  // The chosen question, else the placeholder.
  QString title() const;
  bool operator==(const SafeBoxQuestionPicker &) const = default;
};

class SafeBoxViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPickers = 3;

  static inline const QString kSetupTitle = QStringLiteral("设置安全问题");
  static inline const QString kRecoveryTitle = QStringLiteral("验证安全问题");
  static inline const QString kPickerPlaceholder = QStringLiteral("问题选择");
  static inline const QString kPasswordSet = QStringLiteral("密码设置成功");
  static inline const QString kAnswerEmpty = QStringLiteral("答案不能为空");
  static inline const QString kDuplicateQuestion = QStringLiteral("不能回答重复问题");
  static inline const QString kChooseQuestion = QStringLiteral("请务必选择问题");
  static inline const QString kQuestionsUnavailable = QStringLiteral("安全问题获取失败");
  static inline const QString kAnswerCheckFailed = QStringLiteral("安全问题验证失败");
  // The longest request id taken from the device.
  static constexpr int kMaxRequestIdLength = 256;

  struct Services {
    ISafeBoxService *service = nullptr;
    ISessionFacts *session = nullptr;  // whose safe box it is
    IToasts *toasts = nullptr;
  };

  explicit SafeBoxViewModel(Services services, QObject *parent = nullptr);

  // The screen (the space-in-password toast) and its background (every
  // other toast and the spinner).
  void setAnchors(QObject *screen, QObject *background);
  // Runs after a successful sign-in, set-up or recovery.
  void setOpenedHandler(std::function<void()> handler) { m_opened = std::move(handler); }

  // ---- State the screen draws --------------------------------------------
  SafeBoxView view() const { return m_view; }
  // The question view's title (set-up or recovery).
  QString questionTitle() const;
  // The signed-in account's nickname, else its user name.
  QString userName() const;
  const std::array<SafeBoxQuestionPicker, kPickers> &pickers() const { return m_pickers; }
  const QList<SafeBoxQuestionInfo> &catalogue() const { return m_catalogue; }
  const QList<SafeBoxQuestionInfo> &storedQuestions() const { return m_stored; }
  bool hasRequestId() const { return !m_requestId.isEmpty(); }

  // ---- Views the home screen starts with -----------------------------------
  void showLoginView();
  void showPasswordSetupView();

  // ---- User actions ---------------------------------------------------------
  // Reads the question catalogue (the screen appears).
  void loadQuestionList();
  void choose(int picker, int item);
  void signIn(const QString &password);
  void submitNewPassword(const QString &password, const QString &confirmation);
  void submitAnswers(const std::array<QString, kPickers> &answers);
  void forgetPassword();

 signals:
  void changed();
  // The screen empties its three answer fields / both new-password fields.
  void answersCleared();
  void newPasswordsCleared();

 private:
  void setView(SafeBoxView view);
  void toast(QObject *where, const QString &text);
  void startSpinner();
  void stopSpinner();
  void opened();
  void applyCatalogue(const QList<SafeBoxQuestionInfo> &questions);
  void applyStored(const QList<SafeBoxQuestionInfo> &questions);
  void sendSetup(const QJsonArray &qna);
  void sendAnswerCheck(const QJsonArray &qna);
  void acceptRequestId(const QJsonValue &data);
  std::optional<QString> answerProblem(const std::array<QString, kPickers> &answers) const;

  Services m_services;
  QPointer<QObject> m_screen;
  QPointer<QObject> m_background;
  std::function<void()> m_opened;
  SafeBoxView m_view = SafeBoxView::SignIn;
  std::array<SafeBoxQuestionPicker, kPickers> m_pickers;
  QList<SafeBoxQuestionInfo> m_catalogue;
  QList<SafeBoxQuestionInfo> m_stored;
  QString m_requestId;
  QString m_newPassword;         // accepted for the first set-up, until "setup"
  quint64 m_catalogueRound = 0;  // the newest catalogue request
  quint64 m_recoveryRound = 0;   // the newest recovery start
};
