#pragma once
// The sheet shown before online editing: what online editing does, a tick
// box "不再提示" (ticked: the sheet is not shown again; stored at every click,
// FileWPSPopModel), the orange OK button and a close button. Begun
// window-modal on the document window; every use takes a new panel, which
// deletes itself when its sheet has ended. While it is up the home window's
// zoom and minimise buttons are hidden (when a home window is registered).
//
// DesktopTipSheets is the document window's ITipSheet over it.
//
// Threading: GUI thread.

#include "ui/model/media/MediaPorts.h"
#include "ui/model/media/WPSOnlineViewModel.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class ShellWindow;
class WindowRegistryCore;

class FileWPSPopView : public QDialog {
  Q_OBJECT
 public:
  static inline const QString kTitle = QStringLiteral("在线编辑");
  static inline const QString kMessage = QStringLiteral(
      "在线编辑将在设备上打开此文件，修改会直接保存到设备中的这个文件。编辑完成后，请点击“退出编辑”。");

  FileWPSPopView(QWidget *parentWindow, IDocumentFiles *documents, WindowRegistryCore *registry);

  // Hides the home window's title buttons, draws the tick box; then the
  // sheet begins. tapSureBlock runs after OK.
  void load();
  void beginSheet();
  std::function<void()> tapSureBlock;

  void tapTipBtn();
  void tapOkBtn();
  void tapCloseBtn();

  QPushButton *okBtn = nullptr;
  QPushButton *tipBtn = nullptr;
  QPushButton *closeBtn = nullptr;
  QLabel *messageLabel = nullptr;
  const FileWPSPopModel &model() const { return m_model; }

 protected:
  void reject() override;

 private:
  void end(int code);

  FileWPSPopModel m_model;
  QPointer<WindowRegistryCore> m_registry;
  QPointer<ShellWindow> m_home;
  bool m_ended = false;
};

class DesktopTipSheets : public ITipSheet {
 public:
  DesktopTipSheets(IDocumentFiles *documents, WindowRegistryCore *registry)
      : m_documents(documents), m_registry(registry) {}
  bool showTip(QObject *anchor, std::function<void()> confirmed) override;

 private:
  IDocumentFiles *m_documents;
  WindowRegistryCore *m_registry;
};
