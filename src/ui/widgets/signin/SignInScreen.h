#pragma once
// The sign-in window's content: the QR image with its status overlay, the
// web sign-on button and the local-mode button. It draws a SignInViewModel
// and forwards clicks to it; the overlay's icons are drawn here under their
// asset names ("login_code_om_icon", "login_coe_error_icon").
//
// Threading: GUI thread only.

#include <QIcon>
#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class SignInViewModel;

// The 150 x 150 QR image with rounded corners; a click is reported.
class QrCodeView : public QWidget {
  Q_OBJECT
 public:
  explicit QrCodeView(QWidget *parent = nullptr);
  void setImage(const QImage &image);
  QImage image() const { return m_image; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  QImage m_image;
};

class SignInScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SignInScreen(SignInViewModel &model, QWidget *parent = nullptr);

  // The overlay's icons by asset name (a null icon for another name).
  static QIcon statusIcon(const QString &name);

  QrCodeView *codeImageView = nullptr;
  QWidget *codeStateView = nullptr;
  QToolButton *codeStatusBtn = nullptr;
  QPushButton *refreshBtn = nullptr;
  QPushButton *loginBtn = nullptr;
  QPushButton *localBtn = nullptr;

 private:
  void showState();
  void showCode();

  SignInViewModel &m_model;
};
