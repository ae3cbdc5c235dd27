#pragma once
// The web sign-on sheet: a window-modal dialog that shows either its
// background view (icon, login button, the spinner while connecting, an
// error line) or the maker's sign-on page in a web view. It draws a
// WebSignOnViewModel and forwards the web view's reports to it: every
// navigation (link, script and HTTP redirects alike) goes through
// SignOnPage::acceptNavigationRequest, which the model allows or refuses;
// a new-window request is caught by a page that never shows and only hands
// the address over.
//
// The web view uses the default profile, which keeps nothing on disk; its
// certificate checks are the engine's own and are never waived.
//
// Threading: GUI thread only.

#include <QDialog>
#include <QWebEnginePage>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWebEngineView;
class WebSignOnViewModel;

class SignOnPage : public QWebEnginePage {
  Q_OBJECT
 public:
  SignOnPage(WebSignOnViewModel &model, QObject *parent);

 protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage *createWindow(WebWindowType type) override;

 private:
  WebSignOnViewModel &m_model;
};

class WebSignOnSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr QSize kSize{520, 640};

  // The model must outlive the sheet (it is usually the sheet's child).
  WebSignOnSheet(WebSignOnViewModel &model, QWidget *parent);

  // Runs the model's road; the sheet opens window-modal on its parent.
  void start();
  // The sheet's logic, for the roads that carry on from it.
  WebSignOnViewModel &model() const { return m_model; }

  // Deletes every cookie of the default profile: the sign-on page's and the
  // Baidu binding window's (sign-out, a Baidu unbind). The profile keeps them
  // in memory, so this does nothing before the first such window of the run.
  static void deleteAllCookies();

  QStackedWidget *stack = nullptr;
  QWidget *loginBgView = nullptr;
  QWidget *webBgView = nullptr;
  QWebEngineView *webView = nullptr;
  QPushButton *loginBtn = nullptr;
  QPushButton *closeBtn = nullptr;
  QPushButton *backBtn = nullptr;  // shown while the page cannot load: closes the sheet
  QLabel *errorLabel = nullptr;

 private:
  void showView();

  WebSignOnViewModel &m_model;
};
