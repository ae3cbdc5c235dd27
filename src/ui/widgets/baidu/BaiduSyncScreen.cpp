/*
 * Builds the netdisk page on top of the general space screen and swaps a login placeholder in and
 * out as the view model reports. Showing the page runs the base class's handling and then the
 * binding check; the model's placeholderChanged signal leads to showBaiduLoginView, which replaces
 * the placeholder and then refreshes the header and strips. Those depend on two model states,
 * isOauthValid for the list chrome and isPlaceholderShown for the top strip, and are read again
 * after each reload. The factory joins the model's tool tags with the caller's.
 */
#include "ui/widgets/baidu/BaiduSyncScreen.h"

#include "ui/model/spaceview/SpaceItemModel.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

const QColor kTitleColor(39, 28, 12);
const QColor kButtonColor(219, 186, 146);

// The netdisk picture: a blue cloud with a white arrow round its middle.
QPixmap netdiskPicture(const QSize &size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(size.width() / 2.0, size.height() / 2.0 + 4);
  QPainterPath cloud;
  // The shapes overlap, and the odd-even rule would leave holes where two of them meet.
  cloud.setFillRule(Qt::WindingFill);
  cloud.addEllipse(c + QPointF(-26, -2), 20, 18);
  cloud.addEllipse(c + QPointF(2, -14), 24, 24);
  cloud.addEllipse(c + QPointF(26, 0), 18, 16);
  cloud.addRoundedRect(QRectF(c.x() - 44, c.y() - 4, 88, 24), 12, 12);
  p.fillPath(cloud, QColor(6, 167, 255));
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: the stroke
  // starts at 40 and sweeps 280 to 320, which leaves an 80-degree gap facing right.
  p.drawArc(QRectF(c.x() - 13, c.y() - 13, 26, 26), 40 * 16, 280 * 16);
  return pixmap;
}

QLabel *centredLabel(const QString &text, const QColor &color, QWidget *parent) {
  QLabel *label = kit::outsideTextLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(kit::pixelFont(12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

// ---- BaiduLoginView -------------------------------------------------------------

BaiduLoginView::BaiduLoginView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("baiduLoginBtnView"));
  setFixedSize(kSize);
  // Top to bottom: picture (y 0..80), title, two grey lines, the button at the foot.
  m_picture = new QLabel(this);
  m_picture->setObjectName(QStringLiteral("icon_baiduwangpan_f"));
  m_picture->setGeometry(0, 0, kSize.width(), 80);
  m_picture->setAlignment(Qt::AlignCenter);
  m_picture->setPixmap(netdiskPicture(QSize(kSize.width(), 80)));

  QLabel *title = centredLabel(QStringLiteral("绑定百度网盘账号"), kTitleColor, this);
  title->setGeometry(0, 94, kSize.width(), 20);

  QColor grey(127, 127, 127);
  grey.setAlphaF(0.5);
  QLabel *lines = centredLabel(
      QStringLiteral("登录后可享受百度网盘服务；\n若账号未绑定设备，则自动进行绑定。"), grey, this);
  lines->setGeometry(0, 124, kSize.width(), 40);

  m_login = new QPushButton(QStringLiteral("登录百度账号"), this);
  m_login->setObjectName(QStringLiteral("baiduLoginButton"));
  // x 90 plus width 120 leaves 90 on the right, so the button is centred; with height 227 it fills
  // y 187..226.
  m_login->setGeometry(90, kSize.height() - 40, 120, 40);
  m_login->setCursor(Qt::PointingHandCursor);
  m_login->setFont(kit::pixelFont(14));
  m_login->setStyleSheet(
      QStringLiteral("QPushButton { border: none; border-radius: 4px; background: rgb(%1, %2, "
                     "%3); color: rgba(255, 255, 255, 230); }")
          .arg(kButtonColor.red())
          .arg(kButtonColor.green())
          .arg(kButtonColor.blue()));
  connect(m_login, &QPushButton::clicked, this, &BaiduLoginView::loginClicked);
}

void BaiduLoginView::paintEvent(QPaintEvent *) {
  QPainter(this).fillRect(rect(), Qt::white);
}

// ---- BaiduSyncScreen ------------------------------------------------------------

BaiduSyncScreen::BaiduSyncScreen(std::unique_ptr<BaiduSyncViewModel> model, SpaceScreenServices services,
                                 QWidget *parent)
    : SpaceScreen(std::move(model), std::move(services), parent),
      m_baidu(static_cast<BaiduSyncViewModel *>(viewModel())) {
  // The netdisk rows have no option buttons, and their column no title.
  setOptionColumn(QString(), false);
  connect(m_baidu, &BaiduSyncViewModel::placeholderChanged, this, &BaiduSyncScreen::showBaiduLoginView);
  refreshListChrome();
}

void BaiduSyncScreen::showEvent(QShowEvent *event) {
  SpaceScreen::showEvent(event);
  m_baidu->checkBinding();
}

void BaiduSyncScreen::resizeEvent(QResizeEvent *event) {
  SpaceScreen::resizeEvent(event);
  placeLoginView();
}

void BaiduSyncScreen::reloadList() {
  SpaceScreen::reloadList();
  refreshListChrome();
}

void BaiduSyncScreen::setEmptyVisible(bool visible) {
  SpaceScreen::setEmptyVisible(visible && !m_baidu->isPlaceholderShown());
}

void BaiduSyncScreen::refreshListChrome() {
  const bool valid = m_baidu->isOauthValid();
  header()->setVisible(valid);
  if (QWidget *strip = gridHeaderCheckBox()->parentWidget()) strip->setVisible(valid);
  // This only brings the top strip back; hiding it is left to showBaiduLoginView.
  if (!m_baidu->isPlaceholderShown()) {
    topBgView()->show();
    topCommonView()->show();
  }
}

void BaiduSyncScreen::showBaiduLoginView(bool shown) {
  // hide() takes the old view off the page at once, while deleteLater() waits for the event loop,
  // so the view is not destroyed within its own click signal.
  if (m_login) {
    m_login->hide();
    m_login->deleteLater();
  }
  m_login = nullptr;
  if (shown) {
    topBgView()->hide();
    topCommonView()->hide();
    // setEmptyVisible holds back later requests only, so an empty view already on show has to be
    // hidden here.
    emptyView()->hide();
    m_login = new BaiduLoginView(this);
    connect(m_login, &BaiduLoginView::loginClicked, this, &BaiduSyncScreen::doBindBaiduAccount);
    placeLoginView();
    m_login->show();
    m_login->raise();
  }
  refreshListChrome();
}

void BaiduSyncScreen::placeLoginView() {
  if (!m_login) return;
  const QSize size = BaiduLoginView::kSize;
  // On a 1000 x 700 page this gives x 350 and y 236 - 60 = 176.
  m_login->move((width() - size.width()) / 2, (height() - size.height()) / 2 - kPlaceholderLift);
}

void BaiduSyncScreen::doBindBaiduAccount() {
  // Hidden before the model takes over; refreshListChrome shows them again once it finds the
  // binding valid.
  header()->hide();
  if (QWidget *strip = gridHeaderCheckBox()->parentWidget()) strip->hide();
  m_baidu->doBindBaiduAccount();
}

SpaceScreen *makeBaiduSyncScreen(SpaceServices space, BaiduSyncServices baidu, SpaceScreenServices screen,
                                 QWidget *parent) {
  auto model = std::make_unique<BaiduSyncViewModel>(std::move(space), std::move(baidu));
  // Taken while model still holds the object; the move in the return statement empties the
  // unique_ptr.
  BaiduSyncViewModel *raw = model.get();
  screen.nameReserve = BaiduSyncScreen::kNameReserve;
  // The screen owns the model, so the model outlives this handler.
  screen.extraTags = [raw, others = std::move(screen.extraTags)](int tag) {
    // The model is asked first and the caller's handler only for tags it declines; with no such
    // handler the tag counts as not handled.
    return raw->performBaiduTag(tag) || (others && others(tag));
  };
  return new BaiduSyncScreen(std::move(model), std::move(screen), parent);
}
