/*
 * Builds the sign-in widgets once in the constructor and afterwards only copies the view model's
 * state into them. Clicks go to the model as plain calls, and nothing on screen changes until the
 * model answers: codeChanged makes showCode replace the QR image, stateChanged makes showState
 * redraw the overlay. Both methods read the model afresh and remember nothing, so they may run at
 * any time and in either order. The model is held by reference and is not owned here.
 */
#include "ui/widgets/signin/SignInScreen.h"

#include "network/server/ScreenColors.h"
#include "ui/model/signin/SignInViewModel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCodeSide = 150;
constexpr int kCorner = 5;

// Turns a colour into style sheet text and drops its alpha: red 76, green 175, blue 80 becomes
// "rgb(76,175,80)".
QString rgb(const QColor &c) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The translucent black panel over the QR image.
class CodeStateView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The panel is as large as the QR view and uses the same corner radius, so the dark area ends
  // exactly where the rounded image does.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 204));  // black at alpha 0.8
    p.drawRoundedRect(rect(), kCorner, kCorner);
  }
};

QPushButton *accentButton(const QString &text, QWidget *parent) {
  auto *button = new QPushButton(text, parent);
  button->setFixedSize(220, 38);
  button->setCursor(Qt::PointingHandCursor);
  // The radius of 19 is half the fixed height of 38, which makes the button's ends half circles;
  // change the two together.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 19px;"
                     " font-size: 15px; } QPushButton:pressed { background: %2; }")
          .arg(rgb(ScreenColors::accent()), rgb(ScreenColors::accentDark())));
  return button;
}

}  // namespace

QrCodeView::QrCodeView(QWidget *parent) : QWidget(parent) {
  setFixedSize(kCodeSide, kCodeSide);
  setCursor(Qt::PointingHandCursor);
}

// A null image is allowed and brings back the grey placeholder in paintEvent.
void QrCodeView::setImage(const QImage &image) {
  m_image = image;
  update();
}

void QrCodeView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  // The clip rounds the corners of whatever is drawn next, so it must be set before the fill and
  // the image.
  p.setClipPath(clip);
  // Without an image a light grey square holds the place; otherwise the image is scaled to the
  // whole 150 x 150 view, whatever its own size.
  if (m_image.isNull())
    p.fillRect(rect(), QColor(240, 240, 240));
  else
    p.drawImage(rect(), m_image);
}

void QrCodeView::mouseReleaseEvent(QMouseEvent *event) {
  // A click counts on release and only inside the view, so dragging off before letting go cancels
  // it. The overlay's plain panel does not handle the mouse, so a click on it beside the buttons
  // is passed up to this view and counts too.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

QIcon SignInScreen::statusIcon(const QString &name) {
  // Just two names are known. An empty or unknown one returns a null icon, which makes showState
  // clear the icon that the button showed before.
  const bool ok = name == SignInViewModel::kScannedIcon;
  if (!ok && name != SignInViewModel::kFailedIcon) return {};
  // Drawn at 48 pixels and shown at the button's icon size of 36, so it is scaled down, not up.
  QPixmap pixmap(48, 48);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ok ? QColor(76, 175, 80) : QColor(229, 77, 66));
  // The circle keeps 2 pixels clear on each side (2 + 44 + 2 = 48), so its smoothed edge is not
  // cut off.
  p.drawEllipse(QRectF(2, 2, 44, 44));
  QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // A tick of two joined strokes, down to (21, 32) and up to (34, 17), or a cross of two diagonals
  // through the centre (24, 24).
  if (ok) {
    p.drawPolyline(QPolygonF({QPointF(14, 25), QPointF(21, 32), QPointF(34, 17)}));
  } else {
    p.drawLine(QPointF(16, 16), QPointF(32, 32));
    p.drawLine(QPointF(32, 16), QPointF(16, 32));
  }
  return QIcon(pixmap);
}

SignInScreen::SignInScreen(SignInViewModel &model, QWidget *parent) : QWidget(parent), m_model(model) {
  setObjectName(QStringLiteral("LoginViewController"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 48, 40, 40);
  layout->setSpacing(0);

  auto *title = new QLabel(QStringLiteral("扫码登录"), this);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(
      QStringLiteral("font-size: 22px; font-weight: 600; color: %1;").arg(rgb(ScreenColors::darkText())));
  auto *hint = new QLabel(QStringLiteral("请使用手机App扫描二维码登录"), this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setStyleSheet(QStringLiteral("font-size: 13px; color: rgb(153,153,153);"));

  codeImageView = new QrCodeView(this);
  codeImageView->setObjectName(QStringLiteral("codeImageView"));
  codeStateView = new CodeStateView(codeImageView);
  codeStateView->setObjectName(QStringLiteral("codeStateView"));
  // No layout manages the overlay, so it is sized by hand. Once is enough because the QR view's
  // size is fixed; if that ever varies, the overlay has to follow it.
  codeStateView->setGeometry(codeImageView->rect());
  auto *overlay = new QVBoxLayout(codeStateView);
  overlay->setContentsMargins(10, 10, 10, 10);
  overlay->setSpacing(6);
  // This stretch and the one after the buttons share the spare height, which keeps the icon, text
  // and refresh link centred in the panel.
  overlay->addStretch();
  codeStatusBtn = new QToolButton(codeStateView);
  codeStatusBtn->setObjectName(QStringLiteral("codeStatusBtn"));
  codeStatusBtn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  codeStatusBtn->setIconSize(QSize(36, 36));
  codeStatusBtn->setStyleSheet(
      QStringLiteral("QToolButton { color: white; border: none; font-size: 14px; }"));
  refreshBtn = new QPushButton(QStringLiteral("刷新二维码"), codeStateView);
  refreshBtn->setObjectName(QStringLiteral("refreshBtn"));
  refreshBtn->setCursor(Qt::PointingHandCursor);
  refreshBtn->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-size: 13px; }")
                                .arg(rgb(ScreenColors::accent())));
  overlay->addWidget(codeStatusBtn, 0, Qt::AlignHCenter);
  overlay->addWidget(refreshBtn, 0, Qt::AlignHCenter);
  overlay->addStretch();

  loginBtn = accentButton(QStringLiteral("账号登录"), this);
  loginBtn->setObjectName(QStringLiteral("loginBtn"));
  localBtn = new QPushButton(QStringLiteral("本地模式登录"), this);
  localBtn->setObjectName(QStringLiteral("localBtn"));
  localBtn->setCursor(Qt::PointingHandCursor);
  localBtn->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; font-size: 14px; }")
                              .arg(rgb(ScreenColors::accentDark())));

  layout->addWidget(title);
  layout->addSpacing(8);
  layout->addWidget(hint);
  layout->addSpacing(32);
  layout->addWidget(codeImageView, 0, Qt::AlignHCenter);
  layout->addSpacing(48);
  layout->addWidget(loginBtn, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  layout->addWidget(localBtn, 0, Qt::AlignHCenter);
  layout->addStretch();

  // The model is the context object of these connections, so they end when it is destroyed. A
  // click on the image is forwarded without asking codeClickable; the model decides what comes of
  // it.
  connect(codeImageView, &QrCodeView::clicked, &m_model, [this] { m_model.requestNewCode(); });
  connect(refreshBtn, &QPushButton::clicked, &m_model, [this] { m_model.tapRefreshBtn(); });
  connect(loginBtn, &QPushButton::clicked, &m_model, [this] { m_model.tapLoginBtn(); });
  connect(localBtn, &QPushButton::clicked, &m_model, [this] { m_model.tapLoginLocalBtn(); });
  connect(&m_model, &SignInViewModel::codeChanged, this, &SignInScreen::showCode);
  connect(&m_model, &SignInViewModel::stateChanged, this, &SignInScreen::showState);
  // Connecting reports nothing about state the model already has, so the first drawing is asked
  // for here, after all the widgets exist.
  showCode();
  showState();
}

void SignInScreen::showCode() {
  codeImageView->setImage(m_model.qrImage());
  // The cursor is only a hint to the user: the arrow does not stop the view from emitting clicked.
  codeImageView->setCursor(m_model.codeClickable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SignInScreen::showState() {
  codeStateView->setVisible(m_model.overlayVisible());
  codeStatusBtn->setText(m_model.statusText());
  codeStatusBtn->setIcon(statusIcon(m_model.statusIcon()));
  refreshBtn->setVisible(m_model.refreshVisible());
  // The height comes from the model along with the visibility, so the model also controls how much
  // room the link takes in the overlay.
  refreshBtn->setFixedHeight(m_model.refreshHeight());
  // Text, icon and height may all have changed. The button is resized and the layout's cached
  // sizes are dropped and worked out again now, so the contents are centred at once and not on a
  // later pass of the event loop.
  codeStatusBtn->adjustSize();
  codeStateView->layout()->invalidate();
  codeStateView->layout()->activate();
}
