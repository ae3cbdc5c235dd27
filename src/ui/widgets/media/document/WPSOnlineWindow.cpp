/*
 * Shows one document in a web view and limits what that view may reach to the kind of content on
 * display. The view model decides what to show and asks for it by signal; the handler first
 * prepares the page, which rewrites the shared rules and web settings, and then starts the load.
 * The page checks navigations against those rules and the profile's interceptor checks requests,
 * so preparing after the load would judge it by the previous content. Load results go back to the
 * model, and its change signal redraws the title, buttons, error label and spinner.
 */
#include "ui/widgets/media/document/WPSOnlineWindow.h"

#include "common/LogHelpers.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/kit/ElidedText.h"
#include "ui/widgets/kit/KitPaint.h"
#include "ui/widgets/kit/OutsideText.h"
#include "ui/widgets/media/FileWPSPopView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

// What a data address carries at most (the web view refuses HTML above
// 2 MB given this way; the text is base64-encoded into it).
constexpr qsizetype kMaxInlineHtml = 1400 * 1024;
// net::ERR_ABORTED: a load cut short (here: one that became a download).
constexpr int kAborted = -3;

// What the page is showing, which picks both the reachable addresses in ContentRules and the web
// settings in DocumentPage::prepare().
enum class Content { Nothing, Text, LocalFile, Editor };

// Which addresses the current content may reach. Shared by the page (its
// navigations) and the profile's interceptor (every request, images and
// frames included).
class ContentRules {
 public:
  // Swaps kind and address under one lock, so a check made on another thread cannot pair the new
  // kind with the old address.
  void set(Content content, const QUrl &allowed) {
    QMutexLocker lock(&m_mutex);
    m_content = content;
    m_allowed = allowed;
  }
  // Decides by the current kind; an address that its case does not accept is refused.
  bool allows(const QUrl &url) const {
    QMutexLocker lock(&m_mutex);
    const QString scheme = url.scheme().toLower();
    switch (m_content) {
      case Content::Nothing:
        return scheme == QLatin1String("about");
      case Content::Text:
        // A small preview arrives as a data address. A large one is a file, let in by exact match
        // with m_allowed, so other file addresses stay refused.
        return scheme == QLatin1String("data") || scheme == QLatin1String("about") || url == m_allowed;
      case Content::LocalFile:
        return url.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery) == m_allowed;
      case Content::Editor:
        // Judged by scheme alone: the editor may load from other hosts than the one it was opened
        // at, and m_allowed plays no part.
        return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
               scheme == QLatin1String("ws") || scheme == QLatin1String("wss") ||
               scheme == QLatin1String("data") || scheme == QLatin1String("blob");
    }
    return false;
  }
  Content content() const {
    QMutexLocker lock(&m_mutex);
    return m_content;
  }

 private:
  mutable QMutex m_mutex;
  // Until the first set(), nothing but about: addresses passes.
  Content m_content = Content::Nothing;
  QUrl m_allowed;
};

// Applies the rules to the requests of the whole profile, including images and frames that never
// pass through the page's navigation check.
class ContentInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  ContentInterceptor(std::shared_ptr<ContentRules> rules, QObject *parent)
      : QWebEngineUrlRequestInterceptor(parent), m_rules(std::move(rules)) {}
  void interceptRequest(QWebEngineUrlRequestInfo &info) override {
    if (!m_rules->allows(info.requestUrl())) info.block(true);
  }

 private:
  std::shared_ptr<ContentRules> m_rules;
};

}  // namespace

// The page: navigations only where the content may go, and no windows.
class DocumentPage : public QWebEnginePage {
 public:
  DocumentPage(QWebEngineProfile *profile, std::shared_ptr<ContentRules> rules, QObject *parent)
      : QWebEnginePage(profile, parent), m_rules(std::move(rules)) {}

  // Writes each attribute anew on every call, so a right given to the editor does not carry over
  // to a preview shown next. Scripts and local storage go with the editor, the built-in viewer
  // with a local file; the other attributes do not depend on the kind.
  void prepare(Content content, const QUrl &allowed) {
    m_rules->set(content, allowed);
    QWebEngineSettings *s = settings();
    const bool editor = content == Content::Editor;
    const bool localFile = content == Content::LocalFile;
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, editor);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, editor);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // A PDF shows in the web view's own viewer.
    s->setAttribute(QWebEngineSettings::PluginsEnabled, localFile);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, localFile);
  }

 protected:
  // The unnamed last argument tells main frame from subframe; it is ignored, so frames obey the
  // same rules. The log line leaves the address out.
  bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override {
    if (m_rules->allows(url)) return true;
    printLog(QStringLiteral("document: a navigation was refused"));
    return false;
  }
  // Without a page to load into, a link that asks for a new window opens nothing.
  QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

 private:
  std::shared_ptr<ContentRules> m_rules;
};

// The model is handed a plain pointer to the tip sheets, so they are made in the initialiser list,
// before it.
WPSOnlineWindow::WPSOnlineWindow(const DocumentWindowServices &services, WindowRegistryCore *registry)
    : ShellWindow({QStringLiteral("WPSOnlineWindowVC"), QString(), WindowSlot::WPSOnline, false, {960, 680}},
                  registry),
      m_tips(std::make_unique<DesktopTipSheets>(services.documents, registry)) {
  m_vm = new WPSOnlineViewModel(
      {services.files, services.documents, services.opener, m_tips.get(), services.executor, services.toasts},
      this);
  m_vm->setContainer(this);

  // The interceptor and the page hold the same object, so one prepare() changes what both accept.
  auto rules = std::make_shared<ContentRules>();
  // An off-the-record profile of its own: nothing is kept on disk and
  // nothing is shared with the sign-on page.
  m_profile = new QWebEngineProfile(this);
  m_profile->setUrlRequestInterceptor(new ContentInterceptor(rules, m_profile));
  m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  connect(m_profile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest *download) {
            // The file stays on the device: this window shows, it does not download.
            download->cancel();
            // true reports an interrupted load, as the kAborted test does below; the model may
            // hear of one download by both ways.
            m_vm->navigationFailed(true);
          });
  m_page = new DocumentPage(m_profile, rules, this);
  m_page->prepare(Content::Nothing, {});

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("topBar"));
  bar->setFixedHeight(52);
  // Lets a plain QWidget paint the background and border its style sheet gives it.
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral(
      "#topBar{background:rgb(246,246,246);border-bottom:1px solid rgb(229,229,229);}"
      "QPushButton{color:rgb(51,51,51);background:white;border:1px solid rgb(210,210,210);border-radius:4px;"
      "padding:0 14px;}"
      "QPushButton#editBtn{background:rgb(219,186,146);color:white;border:none;}"));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 0, 16, 0);
  m_title = new kit::ElidedLabel(bar, Qt::ElideMiddle);
  m_title->setObjectName(QStringLiteral("titleLabel"));
  m_title->setFont(kit::pixelFont(15, QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color:rgb(51,51,51);"));
  m_open = new QPushButton(QStringLiteral("打开"), bar);
  m_open->setObjectName(QStringLiteral("openBtn"));
  m_edit = new QPushButton(bar);
  m_edit->setObjectName(QStringLiteral("editBtn"));
  for (QPushButton *b : {m_open, m_edit}) {
    b->setFixedHeight(30);
    b->setFont(kit::pixelFont(13));
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
  }
  row->addWidget(m_title, 1);
  row->addWidget(m_open);
  row->addSpacing(8);
  row->addWidget(m_edit);
  column->addWidget(bar);

  auto *body = new QWidget(this);
  body->setObjectName(QStringLiteral("body"));
  // The view, the error label and the spinner share cell (0, 0) and so lie on top of each other;
  // draw() chooses which are visible.
  auto *stack = new QGridLayout(body);
  stack->setContentsMargins(0, 0, 0, 0);
  m_web = new QWebEngineView(body);
  m_web->setObjectName(QStringLiteral("webView"));
  m_web->setPage(m_page);
  m_error = new QLabel(kErrorText, body);
  m_error->setObjectName(QStringLiteral("errorLabel"));
  m_error->setAlignment(Qt::AlignCenter);
  m_error->setWordWrap(true);
  m_error->setFont(kit::pixelFont(14));
  m_error->setStyleSheet(QStringLiteral("color:rgb(136,136,136);"));
  m_loading = new FinSpinner(QColor(136, 136, 136), body);
  m_loading->setObjectName(QStringLiteral("loadingView"));
  m_loading->setFixedSize(32, 32);
  stack->addWidget(m_web, 0, 0);
  stack->addWidget(m_error, 0, 0);
  stack->addWidget(m_loading, 0, 0, Qt::AlignCenter);
  column->addWidget(body, 1);

  connect(m_open, &QPushButton::clicked, m_vm, &WPSOnlineViewModel::tapOpen);
  connect(m_edit, &QPushButton::clicked, m_vm, &WPSOnlineViewModel::tapOnlineEdit);
  connect(m_vm, &WPSOnlineViewModel::changed, this, &WPSOnlineWindow::draw);
  connect(m_vm, &WPSOnlineViewModel::showHtml, this, &WPSOnlineWindow::showHtml);
  connect(m_vm, &WPSOnlineViewModel::showLocalFile, this, &WPSOnlineWindow::showLocalFile);
  connect(m_vm, &WPSOnlineViewModel::showEditor, this, &WPSOnlineWindow::showEditor);
  // Translates the engine's load states into model calls. A stopped load is reported as a failure
  // that was not an interruption, and does not count in m_loadsFinished; succeeded and failed
  // loads do.
  connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
    switch (info.status()) {
      case QWebEngineLoadingInfo::LoadStartedStatus:
        m_vm->navigationStarted();
        return;
      case QWebEngineLoadingInfo::LoadSucceededStatus:
        ++m_loadsFinished;
        m_vm->navigationFinished();
        return;
      case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_vm->navigationFailed(false);
        return;
      case QWebEngineLoadingInfo::LoadFailedStatus:
        ++m_loadsFinished;
        m_vm->navigationFailed(info.errorCode() == kAborted);
        return;
    }
  });
  // The model's changed signal brings later changes only, so the first look is drawn by hand, once
  // the widgets exist.
  draw();
  registerLoaded();
}

// The page is a child of this window, not of the view, so deleting the view leaves it alive and it
// needs its own delete. The profile is left to the QObject child cleanup, which runs after this
// body.
WPSOnlineWindow::~WPSOnlineWindow() {
  // The page goes before its profile.
  delete m_web;
  delete m_page;
}

// The lambda holds make by reference, so it has to be run before this call returns. The result is
// null if the slot then holds no WPSOnlineWindow.
WPSOnlineWindow *WPSOnlineWindow::showRegistered(WindowRegistryCore &registry,
                                                 const std::function<WPSOnlineWindow *()> &make) {
  registry.bringForward(WindowSlot::WPSOnline, [&make]() -> QObject * { return make(); });
  return qobject_cast<WPSOnlineWindow *>(registry.controller(WindowSlot::WPSOnline));
}

void WPSOnlineWindow::draw() {
  const DocumentLook &look = m_vm->look();
  kit::setOutsideText(m_title, look.title);
  kit::setOutsideToolTip(m_title, look.title);
  // An empty title leaves the window's previous title in place.
  if (!look.title.isEmpty()) kit::setOutsideWindowTitle(this, look.title);
  m_edit->setText(look.editTitle);
  m_error->setVisible(look.errorShown);
  m_web->setVisible(look.webShown);
  if (look.loading)
    m_loading->start();
  else
    m_loading->stop();
  m_loading->setVisible(look.loading);
}

// Wraps html in a styled page and shows it inline or, when too large, through a file. The argument
// goes into the body as markup, so plain text must be escaped beforehand; pre-wrap keeps its line
// breaks.
void WPSOnlineWindow::showHtml(const QString &html) {
  const QString page =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;"
          "font-size:14px;line-height:1.6;color:#333;margin:24px;white-space:pre-wrap;"
          "word-wrap:break-word;}</style></head><body>%1</body></html>")
          .arg(html);
  const QByteArray bytes = page.toUtf8();
  // The size is taken in UTF-8 bytes, not characters. At the limit, 1400 * 1024 = 1,433,600 bytes
  // grow by a third in base64 to about 1,911,500, still below 2 MB.
  if (bytes.size() <= kMaxInlineHtml) {
    m_page->prepare(Content::Text, {});
    m_page->setHtml(page);
    return;
  }
  // One folder serves the window's lifetime and is removed with it. The file name stays the same,
  // so each large preview overwrites the one before.
  if (!m_previews) m_previews = std::make_unique<QTemporaryDir>();
  const QString path =
      m_previews->isValid() ? m_previews->filePath(QStringLiteral("preview.html")) : QString();
  QFile file(path);
  // No usable folder, a failed open and a short write all end as an ordinary failed load, and the
  // page is not touched.
  if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes) != bytes.size()) {
    m_vm->navigationFailed(false);
    return;
  }
  // Closing flushes QFile's buffer, so the web view does not read a file that lacks its end.
  file.close();
  const QUrl url = QUrl::fromLocalFile(path);
  m_page->prepare(Content::Text, url);
  m_page->load(url);
}

// A type the view cannot render turns into a download, which the profile's handler cancels.
void WPSOnlineWindow::showLocalFile(const QString &path) {
  const QUrl url = QUrl::fromLocalFile(path);
  m_page->prepare(Content::LocalFile, url);
  m_page->load(url);
}

// The address needs a scheme the editor rules accept; a file: address, for example, would be
// refused as a navigation.
void WPSOnlineWindow::showEditor(const QUrl &address) {
  m_page->prepare(Content::Editor, address);
  m_page->load(address);
}
