#pragma once
// The window shell every top-level window of the client is built on: white
// background, movable by dragging its background, centred on the screen when
// first shown, named by its autosave name (its objectName: "Main",
// "HomeWindow", "NotBindMainController", ...), so the reopen rule and tests
// find it. It is also the controller the window registry holds.
//
// The home window's zoom and minimise buttons are hidden while a sheet is up
// on it; sheets nest, so the shell counts them and shows the buttons again
// when the last one ends (or when the registry closes the session). The state
// is always recorded (titleButtonsShown); the window's flags follow it only
// while the window is hidden, since re-creating a shown native window would
// flicker and detach its sheets.
//
// Closing a window only hides it: the controller stays registered and can be
// brought back. A window made with closesSession runs the registry's
// close-all operation after it closes.
//
// Threading: GUI thread only.

#include "ui/model/WindowRegistryCore.h"

#include <QPointer>
#include <QWidget>

// Shows the top-level window, restored when minimised (maximised or full
// screen as it was), raised and given the focus: what bringing a window back
// means, from a second start as from the registry.
void bringWindowToFront(QWidget *window);

class ShellWindow : public QWidget, public RegisteredWindow {
  Q_OBJECT
 public:
  struct Options {
    QString autosaveName;
    QString title;
    WindowSlot slot = WindowSlot::Count_;  // Count_: not registered
    bool closesSession = false;            // closing runs close-all (home window included)
    QSize size{960, 640};
  };

  ShellWindow(Options options, WindowRegistryCore *registry);

  // Registers the window in its slot (the end of its window load).
  void registerLoaded();
  QString autosaveName() const { return objectName(); }

  // RegisteredWindow
  void closeWindow() override;
  void bringToFront() override;
  void setTitleButtonsShown(bool shown) override;

  // Sheets on this window: the first hides the title buttons, the last to end
  // shows them again.
  void sheetBegan();
  void sheetEnded();
  bool titleButtonsShown() const { return m_titleButtonsShown; }

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  WindowRegistryCore *registry() const { return m_registry; }

 private:
  void applyTitleButtons();

  Options m_options;
  QPointer<WindowRegistryCore> m_registry;
  bool m_centred = false;
  bool m_titleButtonsShown = true;
  int m_sheets = 0;
};
