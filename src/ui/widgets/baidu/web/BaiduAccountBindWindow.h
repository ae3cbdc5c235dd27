#pragma once
// The Baidu binding window ("BaiduAccountBindWindowController"; one per
// process, in the registry's BaiduAccountBind slot): a title strip with the
// close button over a web view that shows Baidu's OAuth page. It draws a
// BaiduAccountBindViewModel: the model names the page to load and rules on
// every navigation; a finished binding closes the window and calls the
// opener's completion once with true. The close button only closes the
// window (no completion); reopening shows the window as it was left, or
// starts over once a binding has finished.
//
// The redirect to "marvektuvelink://baidu_netdisk" is never loaded: the
// scheme is registered with the web engine before the application object
// exists (registerScheme(), from main), and a handler on the web profile
// refuses every request of it, so script and meta-refresh redirects reach
// the page's navigation check as HTTP redirects do.
//
// The web view uses the default profile (its cookies go with the client's
// after an unbind), which keeps nothing on disk; its certificate checks are
// the engine's own and are never waived.
//
// Threading: GUI thread only.

#include "ui/model/baidu/BaiduAccountBindViewModel.h"
#include "ui/widgets/ShellWindow.h"

#include <functional>

class QLabel;
class QPushButton;
class QWebEngineView;

class BaiduAccountBindWindow : public ShellWindow {
  Q_OBJECT
 public:
  static constexpr QSize kSize{480, 640};
  static inline const QString kTitle = QStringLiteral("绑定百度网盘");

  BaiduAccountBindWindow(BaiduAccountBindServices services, WindowRegistryCore *registry);

  // Registers the redirect's scheme with the web engine. Call once, before
  // the QApplication is made; later calls do nothing.
  static void registerScheme();

  // Brings the registered binding window forward, or makes one with make,
  // and hands it the completion (called once with true when bound).
  static BaiduAccountBindWindow *showRegistered(WindowRegistryCore &registry,
                                                const std::function<BaiduAccountBindWindow *()> &make,
                                                std::function<void(bool bound)> completion);

  BaiduAccountBindViewModel *vc() const { return m_vm; }
  QWebEngineView *webView() const { return m_web; }
  QPushButton *closeBtn() const { return m_close; }
  QWidget *headerView() const { return m_header; }
  // Main-frame loads finished since the window was made (tests wait for them).
  int loadsFinished() const { return m_loadsFinished; }

 private:
  void setCompletion(std::function<void(bool bound)> completion);
  void finish();

  BaiduAccountBindViewModel *m_vm = nullptr;
  QWebEngineView *m_web = nullptr;
  QWidget *m_header = nullptr;
  QPushButton *m_close = nullptr;
  std::function<void(bool)> m_completion;
  int m_loadsFinished = 0;
};

// The binding window as the Baidu page's port: each opening goes through the
// registry, so a second one brings the same window forward. The window uses
// the services this opener hands it, so it goes with the opener (its slot is
// emptied).
class BaiduBindWindowOpener : public baidu::IBaiduBindWindow {
 public:
  // services: made afresh for each new window (the settings are read then).
  BaiduBindWindowOpener(WindowRegistryCore &registry, std::function<BaiduAccountBindServices()> services);
  ~BaiduBindWindowOpener() override;

  void openBinding(std::function<void(bool bound)> done) override;

 private:
  QPointer<WindowRegistryCore> m_registry;
  std::function<BaiduAccountBindServices()> m_services;
  QPointer<BaiduAccountBindWindow> m_window;
};
