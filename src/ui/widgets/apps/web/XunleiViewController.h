#pragma once
// XunleiViewController: a panel with a web view for the device's Xunlei
// page, run as a sheet on a parent window. It loads nothing by itself; the
// caller loads the page into webView. Closing ends the sheet with return
// code 0 and hides the panel. No road of the tools page opens it (the
// Xunlei tool opens the device's page in the browser); it is kept for the
// roads that show the page inside the client.
//
// The web view uses the default profile, which keeps nothing on disk; its
// certificate checks are the engine's own and are never waived.
//
// Threading: GUI thread only.

#include <QDialog>

class QPushButton;
class QWebEngineView;

class XunleiViewController : public QDialog {
  Q_OBJECT
 public:
  static constexpr QSize kSize{900, 620};

  // A new panel; with a parent it runs window-modal (a sheet) on it.
  static XunleiViewController *Shared(QWidget *parent = nullptr);

  // The close button's action: ends the sheet with 0 and hides the panel.
  void tapCloseBtn();

  QWebEngineView *webView = nullptr;
  QPushButton *closeBtn = nullptr;

 private:
  explicit XunleiViewController(QWidget *parent);
};
