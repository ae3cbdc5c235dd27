#pragma once
// The document window ("WPSOnlineWindowVC"; one per process, in the
// registry's WPSOnline slot): the file's name, "打开" and the online-editing
// button on top, the web view below, the error label and a spinner over it.
// It draws a WPSOnlineViewModel and loads what it asks for.
//
// The web view runs in a profile of its own (off the record: nothing it
// loads stays on disk, and the sign-on page's cookies are not shared). What
// each kind of content may do:
//
//   text preview    HTML made from the text, JavaScript off; larger than a
//                   data address can carry, it goes through a file of the
//                   window's own temporary folder, loaded like a local file
//   local file      JavaScript off; it may read no other file and nothing
//                   from the network, and cannot navigate anywhere else
//   online editor   JavaScript on, http and https only, no windows opened by
//                   script
//
// A file the web view would only download (a .docx) is not downloaded: the
// load is cut short and the error label shows (the interrupted frame load).
//
// Threading: GUI thread.

#include "ui/model/media/WPSOnlineViewModel.h"
#include "ui/widgets/ShellWindow.h"

#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

class DesktopTipSheets;
class DocumentPage;
class FinSpinner;
class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

struct DocumentWindowServices {
  IMediaFiles *files = nullptr;
  IDocumentFiles *documents = nullptr;
  IFileOpener *opener = nullptr;
  IExecutor *executor = nullptr;
  IToasts *toasts = nullptr;
};

class WPSOnlineWindow : public ShellWindow {
  Q_OBJECT
 public:
  static inline const QString kErrorText =
      QStringLiteral("此文件无法在这里预览，请点击“打开”用本地应用查看。");

  WPSOnlineWindow(const DocumentWindowServices &services, WindowRegistryCore *registry);
  ~WPSOnlineWindow() override;

  // Brings the registered document window forward, or makes one with make.
  static WPSOnlineWindow *showRegistered(WindowRegistryCore &registry,
                                         const std::function<WPSOnlineWindow *()> &make);

  WPSOnlineViewModel *vc() const { return m_vm; }
  QLabel *titleLabel() const { return m_title; }
  QWebEngineView *webView() const { return m_web; }
  QPushButton *openBtn() const { return m_open; }
  QPushButton *editBtn() const { return m_edit; }
  QLabel *errorLabel() const { return m_error; }
  FinSpinner *loadingView() const { return m_loading; }
  // Loads finished since the window was made (tests wait for them).
  int loadsFinished() const { return m_loadsFinished; }

 private:
  void draw();
  void showHtml(const QString &html);
  void showLocalFile(const QString &path);
  void showEditor(const QUrl &address);

  std::unique_ptr<DesktopTipSheets> m_tips;
  WPSOnlineViewModel *m_vm = nullptr;
  QWebEngineProfile *m_profile = nullptr;
  DocumentPage *m_page = nullptr;
  QWebEngineView *m_web = nullptr;
  QLabel *m_title = nullptr;
  QPushButton *m_open = nullptr;
  QPushButton *m_edit = nullptr;
  QLabel *m_error = nullptr;
  FinSpinner *m_loading = nullptr;
  std::unique_ptr<QTemporaryDir> m_previews;  // large text previews, made on first use
  int m_loadsFinished = 0;
};
