/*
 * Shows the Baidu binding page in a window and lets the view model judge navigations, so that the
 * redirect carrying the code is caught before it loads. The constructor wires the model and the
 * web view in both directions and then starts the first load; the model asks for loading and
 * stopping by signal and gets back each load's outcome and address. When it reports finished, the
 * window closes and hands true to the stored completion. registerScheme() has to run earlier,
 * before Qt WebEngine is first used. BaiduBindWindowOpener opens the window on demand and deletes
 * it in its destructor.
 */
#include "ui/widgets/baidu/web/BaiduAccountBindWindow.h"

#include "ui/widgets/signin/web/DefaultWebProfile.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <utility>

namespace {

// Refuses every request of the redirect's scheme: the code is read from the
// navigation, and nothing of the scheme ever loads.
class RedirectRefuser : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob *job) override {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
  }
};

void installRefuser(QWebEngineProfile *profile) {
  const QByteArray scheme = BaiduAccountBindViewModel::kScheme.toLatin1();
  // The default profile is shared by the whole process, so an earlier window may have installed
  // the handler; as the profile's child it outlives the window.
  if (!profile->urlSchemeHandler(scheme))
    profile->installUrlSchemeHandler(scheme, new RedirectRefuser(profile));
}

// The page: every navigation is the model's to allow; no new windows.
class BindPage : public QWebEnginePage {
 public:
  BindPage(BaiduAccountBindViewModel &model, QObject *parent)
      : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), m_model(model) {
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  }

 protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override {
    // Frames inside the page are asked about as well; a verdict other than Allow stops the
    // navigation.
    return m_model.navigationRequested(url, isMainFrame) == BaiduAccountBindViewModel::Navigation::Allow;
  }
  QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

 private:
  BaiduAccountBindViewModel &m_model;
};

}  // namespace

void BaiduAccountBindWindow::registerScheme() {
  const QByteArray name = BaiduAccountBindViewModel::kScheme.toLatin1();
  // An unknown name yields a scheme with an empty name, so equal names mean it is registered
  // already and a second call does nothing.
  if (QWebEngineUrlScheme::schemeByName(name).name() == name) return;
  // Not a local scheme: a page of the web may navigate to it (and so
  // reaches the navigation check).
  QWebEngineUrlScheme scheme(name);
  QWebEngineUrlScheme::registerScheme(scheme);
}

BaiduAccountBindWindow::BaiduAccountBindWindow(BaiduAccountBindServices services,
                                               WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("BaiduAccountBindWindowController"), kTitle, WindowSlot::BaiduAccountBind,
                   false, kSize},
                  registry) {
  m_vm = new BaiduAccountBindViewModel(std::move(services), this);
  m_vm->setContainer(this);
  DefaultWebProfile::noteUsed();
  installRefuser(QWebEngineProfile::defaultProfile());

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_header = new QWidget(this);
  m_header->setObjectName(QStringLiteral("headerView"));
  m_header->setFixedHeight(40);
  m_header->setAttribute(Qt::WA_StyledBackground);
  m_header->setStyleSheet(QStringLiteral(
      "#headerView { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(250,250,250),"
      " stop:1 rgb(228,228,228)); border-bottom: 1px solid rgb(214,214,214); }"));
  auto *bar = new QHBoxLayout(m_header);
  bar->setContentsMargins(12, 0, 8, 0);
  auto *title = new QLabel(kTitle, m_header);
  title->setStyleSheet(QStringLiteral("color: rgb(51,51,51); font-size: 14px; font-weight: 600;"));
  m_close = new QPushButton(QStringLiteral("✕"), m_header);
  m_close->setObjectName(QStringLiteral("closeBtn"));
  m_close->setFixedSize(28, 28);
  m_close->setCursor(Qt::PointingHandCursor);
  m_close->setStyleSheet(
      QStringLiteral("QPushButton { border: none; color: rgb(153,153,153); font-size: 16px; }"));
  bar->addWidget(title);
  bar->addStretch(1);
  bar->addWidget(m_close);
  layout->addWidget(m_header);

  m_web = new QWebEngineView(this);
  m_web->setObjectName(QStringLiteral("webView"));
  // The page refers to the model, so the model is made first; the view is the page's parent and
  // takes it along when deleted.
  m_web->setPage(new BindPage(*m_vm, m_web));
  layout->addWidget(m_web, 1);

  connect(m_close, &QPushButton::clicked, this, &BaiduAccountBindWindow::closeWindow);
  // These connections must stand before load() at the end, or a loadPage emitted there would reach
  // no view.
  connect(m_vm, &BaiduAccountBindViewModel::loadPage, m_web, [this](const QUrl &url) { m_web->load(url); });
  connect(m_vm, &BaiduAccountBindViewModel::stopPage, m_web, &QWebEngineView::stop);
  connect(m_vm, &BaiduAccountBindViewModel::finished, this, &BaiduAccountBindWindow::finish);
  connect(m_web, &QWebEngineView::loadFinished, this, [this](bool ok) {
    ++m_loadsFinished;
    m_vm->loadFinished(ok, m_web->url());
  });
  registerLoaded();
  m_vm->load();
}

BaiduAccountBindWindow *BaiduAccountBindWindow::showRegistered(
    WindowRegistryCore &registry, const std::function<BaiduAccountBindWindow *()> &make,
    std::function<void(bool bound)> completion) {
  registry.bringForward(WindowSlot::BaiduAccountBind, [&make]() -> QObject * { return make(); });
  // The slot is read back and checked by type, so an empty slot or another class gives null, and
  // the completion is then dropped uncalled.
  auto *window = qobject_cast<BaiduAccountBindWindow *>(registry.controller(WindowSlot::BaiduAccountBind));
  if (!window) return nullptr;
  // Replaces the completion of an earlier opening without calling it.
  window->setCompletion(std::move(completion));
  // A window whose binding finished starts over with a fresh page.
  if (window->m_vm->state() == BaiduAccountBindViewModel::State::Finished) window->m_vm->load();
  return window;
}

void BaiduAccountBindWindow::setCompletion(std::function<void(bool bound)> completion) {
  m_completion = std::move(completion);
}

void BaiduAccountBindWindow::finish() {
  closeWindow();
  // The stored completion is emptied before the call, so it runs once and may itself open the
  // window again with a new one.
  if (auto done = std::exchange(m_completion, {})) done(true);
}

BaiduBindWindowOpener::BaiduBindWindowOpener(WindowRegistryCore &registry,
                                             std::function<BaiduAccountBindServices()> services)
    : m_registry(&registry), m_services(std::move(services)) {}

BaiduBindWindowOpener::~BaiduBindWindowOpener() {
  if (!m_window) return;
  // The slot is cleared only while it still holds this window, and before the delete, so that the
  // registry is not left naming a deleted window.
  if (m_registry && m_registry->controller(WindowSlot::BaiduAccountBind) == m_window.data())
    m_registry->clear(WindowSlot::BaiduAccountBind);
  m_window->hide();
  delete m_window.data();
}

void BaiduBindWindowOpener::openBinding(std::function<void(bool bound)> done) {
  // With the registry gone nothing opens and done is not called.
  if (!m_registry) return;
  // m_services runs only when the factory does, so bringing back an existing window builds no new
  // services.
  m_window = BaiduAccountBindWindow::showRegistered(
      *m_registry, [this] { return new BaiduAccountBindWindow(m_services(), m_registry.data()); },
      std::move(done));
}
