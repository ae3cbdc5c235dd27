/*
 * Shows a sign-on dialog that leaves its decisions to a WebSignOnViewModel. The model's loadPage
 * and stopPage signals drive the web view, whose title and load results travel back to the model.
 * Whenever the model emits viewChanged, showView redraws the stack, buttons and error line from
 * the model's getters. The constructor only builds, connects and draws; start has to be called to
 * open the dialog and begin loading.
 */
#include "ui/widgets/signin/web/WebSignOnSheet.h"

#include "network/server/ScreenColors.h"
#include "ui/model/signin/WebSignOnViewModel.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/signin/web/DefaultWebProfile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

QString rgb(const QColor &c) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

// A page a link asks to open in a new window: it shows nothing, hands its
// first address to the model and goes.
class NewWindowCatcher : public QWebEnginePage {
 public:
  // The parent is the sign-on page that was asked for a window, so a catcher that never receives
  // an address is destroyed together with that page.
  NewWindowCatcher(WebSignOnViewModel &model, QObject *parent) : QWebEnginePage(parent), m_model(model) {}

 protected:
  // Refuses the navigation in every case, so nothing is loaded here. The page is still in use by
  // the engine during this call, hence deleteLater and not delete. A second request may arrive
  // before the deletion runs; m_done keeps it from reaching the model.
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override {
    if (!m_done) m_model.newWindowRequested(url);
    m_done = true;
    deleteLater();
    return false;
  }

 private:
  WebSignOnViewModel &m_model;
  bool m_done = false;
};

// The sheet's image: the product's mark drawn in the accent colour.
QPixmap sheetIcon() {
  QPixmap pixmap(96, 96);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ScreenColors::accent());
  // An 80-pixel square with an 8-pixel margin carries two white bars, each with a dot on its
  // middle line: the upper bar spans 30 to 42 and its dot 33 to 39, both centred on 36; the lower
  // pair is centred on 60.
  p.drawRoundedRect(QRectF(8, 8, 80, 80), 20, 20);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(26, 30, 44, 12), 4, 4);
  p.drawRoundedRect(QRectF(26, 54, 44, 12), 4, 4);
  p.setBrush(ScreenColors::accentDark());
  p.drawEllipse(QRectF(58, 33, 6, 6));
  p.drawEllipse(QRectF(58, 57, 6, 6));
  return pixmap;
}

}  // namespace

// Names the default profile outright, because that is the one whose cookies deleteAllCookies
// clears. Another profile here would keep its cookies through a sign-out.
SignOnPage::SignOnPage(WebSignOnViewModel &model, QObject *parent)
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), m_model(model) {}

// The navigation type and the main-frame flag are ignored, so a frame inside the page is judged by
// its address just as the page itself is. Any answer but Allow refuses.
bool SignOnPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool) {
  return m_model.navigationRequested(url) == WebSignOnViewModel::Navigation::Allow;
}

// The engine sends the new window's address to the page returned here, which is how the model gets
// to see it. The window type is ignored, so tabs and dialogs are caught as well.
QWebEnginePage *SignOnPage::createWindow(WebWindowType) {
  return new NewWindowCatcher(m_model, this);
}

WebSignOnSheet::WebSignOnSheet(WebSignOnViewModel &model, QWidget *parent) : QDialog(parent), m_model(model) {
  // Must be noted before the web view can collect cookies; without it deleteAllCookies would
  // return early and leave them in place.
  DefaultWebProfile::noteUsed();
  setObjectName(QStringLiteral("LoginWebViewController"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kSize);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto *bar = new QHBoxLayout;
  bar->setContentsMargins(8, 6, 8, 0);
  bar->addStretch();
  closeBtn = new QPushButton(QStringLiteral("✕"), this);
  closeBtn->setObjectName(QStringLiteral("closeBtn"));
  closeBtn->setFixedSize(28, 28);
  closeBtn->setCursor(Qt::PointingHandCursor);
  closeBtn->setStyleSheet(
      QStringLiteral("QPushButton { border: none; color: rgb(153,153,153); font-size: 16px; }"));
  bar->addWidget(closeBtn);
  layout->addLayout(bar);

  stack = new QStackedWidget(this);
  layout->addWidget(stack, 1);

  loginBgView = new QWidget(stack);
  loginBgView->setObjectName(QStringLiteral("loginBgView"));
  auto *bg = new QVBoxLayout(loginBgView);
  bg->setContentsMargins(40, 40, 40, 60);
  auto *iconView = new QLabel(loginBgView);
  iconView->setObjectName(QStringLiteral("iconView"));
  iconView->setPixmap(sheetIcon());
  auto *name = new QLabel(QStringLiteral("Marvek家庭存储"), loginBgView);
  name->setStyleSheet(
      QStringLiteral("font-size: 20px; font-weight: 600; color: %1;").arg(rgb(ScreenColors::darkText())));
  errorLabel = new QLabel(loginBgView);
  errorLabel->setObjectName(QStringLiteral("errorLabel"));
  errorLabel->setWordWrap(true);
  errorLabel->setAlignment(Qt::AlignCenter);
  errorLabel->setStyleSheet(QStringLiteral("color: rgb(229,77,66); font-size: 13px;"));
  loginBtn = new QPushButton(QStringLiteral("登录"), loginBgView);
  loginBtn->setObjectName(QStringLiteral("loginBtn"));
  loginBtn->setFixedSize(240, 38);
  loginBtn->setCursor(Qt::PointingHandCursor);
  // The disabled colour matters: showView disables this button while a login or a reload is
  // running.
  loginBtn->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 19px;"
                     " font-size: 15px; } QPushButton:disabled { background: %2; }")
          .arg(rgb(ScreenColors::accent()), rgb(ScreenColors::accentDark())));
  // A page that cannot load offers the way back besides 重试.
  backBtn = new QPushButton(QStringLiteral("返回"), loginBgView);
  backBtn->setObjectName(QStringLiteral("backBtn"));
  backBtn->setFixedSize(240, 34);
  backBtn->setCursor(Qt::PointingHandCursor);
  // The single arg fills both %1 places, so text and border share one colour. The radius of 17 is
  // half the height of 34.
  backBtn->setStyleSheet(
      QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                     " border-radius: 17px; font-size: 14px; }")
          .arg(rgb(ScreenColors::accentDark())));
  // The spinner and toasts go to the view's centre, which stays free.
  bg->addStretch(1);
  bg->addWidget(iconView, 0, Qt::AlignHCenter);
  bg->addSpacing(12);
  bg->addWidget(name, 0, Qt::AlignHCenter);
  // The spare height is split 1 to 3 between the stretch above the icon and this one: of 200 spare
  // points, 50 go above and 150 here.
  bg->addStretch(3);
  bg->addWidget(errorLabel);
  bg->addSpacing(12);
  bg->addWidget(loginBtn, 0, Qt::AlignHCenter);
  bg->addSpacing(10);
  bg->addWidget(backBtn, 0, Qt::AlignHCenter);
  stack->addWidget(loginBgView);

  webBgView = new QWidget(stack);
  webBgView->setObjectName(QStringLiteral("webBgView"));
  auto *webLayout = new QVBoxLayout(webBgView);
  webLayout->setContentsMargins(0, 0, 0, 0);
  webView = new QWebEngineView(webBgView);
  webView->setObjectName(QStringLiteral("webView"));
  // The web view is the page's parent and destroys it. The page is installed before loadPage is
  // connected, so the first address already goes through acceptNavigationRequest.
  webView->setPage(new SignOnPage(m_model, webView));
  webLayout->addWidget(webView);
  stack->addWidget(webBgView);

  // Takes both widgets, so it can only follow their creation.
  m_model.setAnchors(loginBgView, webView);
  connect(&m_model, &WebSignOnViewModel::loadPage, webView, [this](const QUrl &url) { webView->load(url); });
  connect(&m_model, &WebSignOnViewModel::stopPage, webView, &QWebEngineView::stop);
  connect(&m_model, &WebSignOnViewModel::viewChanged, this, &WebSignOnSheet::showView);
  connect(webView, &QWebEngineView::titleChanged, &m_model, &WebSignOnViewModel::titleReceived);
  connect(webView, &QWebEngineView::loadFinished, &m_model, &WebSignOnViewModel::loadFinished);
  connect(loginBtn, &QPushButton::clicked, &m_model, &WebSignOnViewModel::doLoginAction);
  // Neither the close button nor the back button closes the sheet itself; both only tell the
  // model.
  connect(closeBtn, &QPushButton::clicked, &m_model, &WebSignOnViewModel::tapCloseBtn);
  connect(backBtn, &QPushButton::clicked, &m_model, &WebSignOnViewModel::tapCloseBtn);
  showView();
}

// open returns at once, so the model starts loading with the sheet already up. The closing
// showView picks up what load changed, whether or not it emitted viewChanged.
void WebSignOnSheet::start() {
  open();
  m_model.load();
  showView();
}

void WebSignOnSheet::showView() {
  // Any view other than Web falls back to the background view.
  const bool web = m_model.view() == WebSignOnViewModel::View::Web;
  stack->setCurrentWidget(web ? webBgView : loginBgView);
  // A failed page takes over the login button. Failed and idle gives an enabled 重试, failed and
  // loading a disabled 加载中; only without a failure does loginEnabled count.
  if (m_model.pageLoadFailed()) {
    // The page is tried again: once more by hand, or already loading.
    const bool loading = m_model.pageLoading();
    loginBtn->setEnabled(!loading);
    loginBtn->setText(loading ? QStringLiteral("加载中") : QStringLiteral("重试"));
  } else {
    loginBtn->setEnabled(m_model.loginEnabled());
    // Text and enabled state come from the same value, so a disabled button always reads 登录中 in
    // this branch.
    loginBtn->setText(m_model.loginEnabled() ? QStringLiteral("登录") : QStringLiteral("登录中"));
  }
  backBtn->setVisible(m_model.pageLoadFailed());
  kit::setOutsideText(errorLabel, m_model.errorText());
  // A hidden label takes no height, so the buttons move up when there is no error.
  errorLabel->setVisible(!m_model.errorText().isEmpty());
}

// Static, so a sign-out can call it without having a sheet.
void WebSignOnSheet::deleteAllCookies() {
  DefaultWebProfile::deleteAllCookies();
}
