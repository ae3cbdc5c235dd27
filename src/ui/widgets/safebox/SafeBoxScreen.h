#pragma once
// SafeBoxScreen: the safe box's gate in the home window's child container,
// over SafeBoxViewModel. A card on a light background holds one of three
// views:
//
//   sign-in    whose box it is, the password (a password field and, while
//              revealed, a plain field in the same place, switched by the
//              eye button: tag 1000 hidden, 1001 shown), "进入保险箱" and
//              "忘记密码?"; Return in either field signs in when the field
//              shown holds text;
//   password   the new password and its confirmation (password fields),
//              "确定密码";
//   questions  the view's title, three question pickers (combo boxes that
//              elide long questions) with their answer fields, "确定".
//
// It is the home screen's IHomeSafeBoxGate; the catalogue is read each time
// the screen is shown.
//
// Threading: GUI thread. Ownership: the screen owns its view model; the
// services outlive it.

#include "ui/model/home/HomeChildren.h"
#include "ui/model/safebox/SafeBoxViewModel.h"

#include <QWidget>

#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

class SafeBoxScreen : public QWidget, public IHomeSafeBoxGate {
  Q_OBJECT
 public:
  static constexpr int kEyeHidden = 1000;
  static constexpr int kEyeShown = 1001;

  SafeBoxScreen(SafeBoxViewModel::Services services, QWidget *parent = nullptr);
  ~SafeBoxScreen() override;

  SafeBoxViewModel &viewModel() { return *m_vm; }

  // IHomeSafeBoxGate
  void showLoginView() override;
  void showPasswordSetupView() override;
  void setOpenedHandler(std::function<void()> handler) override;

  // The eye button: reveals or hides the sign-in password.
  void doClickEyesAction();
  int eyeTag() const { return m_eyeTag; }

  // ---- Parts (tests) ---------------------------------------------------------
  QWidget *backgroundView() const { return m_background; }
  QWidget *shownView() const;
  QWidget *loginView() const { return m_loginView; }
  QWidget *passwordView() const { return m_passwordView; }
  QWidget *questionView() const { return m_questionView; }
  QPushButton *userNameButton() const { return m_userName; }
  QLineEdit *loginPasswordField() const { return m_loginField; }
  QLineEdit *loginPasswordShowField() const { return m_loginShowField; }
  QToolButton *eyeButton() const { return m_eye; }
  QPushButton *enterButton() const { return m_enter; }
  QPushButton *forgetButton() const { return m_forget; }
  QLineEdit *newPasswordField() const { return m_newField; }
  QLineEdit *confirmPasswordField() const { return m_confirmField; }
  QPushButton *modifyPasswordButton() const { return m_modify; }
  QLabel *questionTitleLabel() const { return m_questionTitle; }
  QComboBox *picker(int index) const { return m_pickers.at(index); }
  QLineEdit *answerField(int index) const { return m_answers.at(index); }
  QPushButton *answerButton() const { return m_answer; }

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  QWidget *buildLoginView();
  QWidget *buildPasswordView();
  QWidget *buildQuestionView();
  void render();
  void renderPickers();
  void signInFromField();
  void signIn();

  std::unique_ptr<SafeBoxViewModel> m_vm;
  QWidget *m_background = nullptr;
  QStackedWidget *m_views = nullptr;
  QWidget *m_loginView = nullptr;
  QWidget *m_passwordView = nullptr;
  QWidget *m_questionView = nullptr;
  QPushButton *m_userName = nullptr;
  QLineEdit *m_loginField = nullptr;
  QLineEdit *m_loginShowField = nullptr;
  QToolButton *m_eye = nullptr;
  QPushButton *m_enter = nullptr;
  QPushButton *m_forget = nullptr;
  QLineEdit *m_newField = nullptr;
  QLineEdit *m_confirmField = nullptr;
  QPushButton *m_modify = nullptr;
  QLabel *m_questionTitle = nullptr;
  std::array<QComboBox *, SafeBoxViewModel::kPickers> m_pickers{};
  std::array<QLineEdit *, SafeBoxViewModel::kPickers> m_answers{};
  QPushButton *m_answer = nullptr;
  int m_eyeTag = kEyeHidden;
};
