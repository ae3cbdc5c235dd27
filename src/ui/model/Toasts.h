#pragma once
// The passing feedback every screen shows, as a port: a text toast that fades
// by itself, a small spinner while a request runs, a panel with spinner and
// message for longer work. The widget layer's ToastService implements it;
// view models take it through their constructor and tests record the calls.
//
// A container is the view the feedback belongs to (a QWidget of the widget
// layer, passed as QObject). A missing container or message shows nothing.
//
// Threading: every operation may be called from any thread except
// makeAnotherToast and isVisible (GUI thread). They take effect on the GUI
// thread, in call order for calls from one thread; a container destroyed
// before its turn is skipped.

#include <QObject>
#include <QString>

#include <functional>

class IToasts {
 public:
  virtual ~IToasts() = default;

  // A text toast centred in the container; gone 2.5 s later (2 s, 0.5 s fade).
  // One per cause at a time: while the same text is up (not yet fading) in
  // the container's window, it is not shown again.
  virtual void makeToast(QObject *container, const QString &message) = 0;
  // A 20 x 20 spinner centred in the container; replaces the current spinner.
  virtual void showSpinner(QObject *container) = 0;
  // The shared HUD with a spinner and the message in a 300 x 100 holder.
  virtual void showProgress(QObject *container, const QString &message) = 0;
  // Removes the spinner, starts hiding the HUD, then runs done on the GUI thread.
  virtual void hide(std::function<void()> done) = 0;
  // As hide, and removes the newest text toast at once.
  virtual void forceHide() = 0;
  // The HUD in text mode, hidden by itself after 1 to 2 s. GUI thread only.
  virtual void makeAnotherToast(QObject *container, const QString &message) = 0;
  // Whether the shared HUD is shown. GUI thread only.
  virtual bool isVisible() const = 0;
};
