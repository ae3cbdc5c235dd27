#pragma once
// The toast service: text toasts, the small spinner and the shared progress
// HUD (see IToasts for the contract). The composition root makes one and
// hands it to the screens; nothing reaches it through a global.
//
// Calls from any thread are queued to the GUI thread through the executor,
// so they take effect in call order; each queued call checks its container
// again, so a container destroyed in the meantime is skipped. Text toasts
// stack (each runs out on its own 2 s + 0.5 s timer): a toast never covers
// another one up in its window; it takes the container's centre when free,
// else the nearest free place below or above, a toast's height apart, and
// when the container has no free place left it waits, hidden, until one
// goes (its clock starts when it shows). One toast per cause at a
// time: a text already shown in the container's window, and not yet fading,
// is not shown over itself (a request and the token keeper both telling one
// refusal would otherwise show two toasts at once); there is one spinner
// and one HUD in the whole service. Each HUD-with-message show puts the HUD
// into a new transparent 300 x 100 holder, which is removed when the HUD hides.
//
// Threading: construct and destroy on the GUI thread.

#include "ui/model/Executor.h"
#include "ui/model/Scheduler.h"
#include "ui/model/Toasts.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

class AppEvents;
class ProgressHud;
class FinSpinner;
class QLabel;

// One text toast: a grey rounded label with the message, centred in the
// container's full width, 100 high.
class ToastView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShowMs = 2000;
  static constexpr int kFadeMs = 500;
  ToastView(QWidget *container, const QString &message);
  QLabel *contentLabel() const { return m_label; }
  const QString &message() const { return m_message; }
  // Fades out over 0.5 s (drawing only).
  void startFade();
  bool isFading() const { return m_fading; }

 private:
  QLabel *m_label;
  QString m_message;
  bool m_fading = false;
};

class ToastService : public QObject, public IToasts {
  Q_OBJECT
 public:
  // Toasts waiting for a place; past it the oldest waiting one goes.
  static constexpr std::size_t kMaxWaitingToasts = 16;
  ToastService(IScheduler &scheduler, IExecutor &executor, QObject *parent = nullptr);
  ~ToastService() override;

  // Where the HUD's five notices are posted (AppEvents' hud* signals); null: nowhere.
  void setEvents(AppEvents *events);

  void makeToast(QObject *container, const QString &message) override;
  void showSpinner(QObject *container) override;
  void showProgress(QObject *container, const QString &message) override;
  void hide(std::function<void()> done) override;
  void forceHide() override;
  void makeAnotherToast(QObject *container, const QString &message) override;
  bool isVisible() const override;

  // What is on screen (tests and screenshots).
  ProgressHud *hud();
  QWidget *spinner() const { return m_spinner; }
  ToastView *newestToast() const { return m_newest; }

 private:
  void onGui(std::function<void()> job);
  void removeSpinner();
  void dropHolders();
  // Whether a toast with this text is shown, not yet fading, in window (on
  // a part of it not hidden).
  bool showing(const QWidget *window, const QString &message);
  // Moves a toast to a place in its container where it covers no toast up
  // in its window (see the class comment); false when there is none.
  bool placeToast(ToastView *toast);
  // Shows a placed toast and starts its clock.
  void showPlaced(ToastView *toast);
  // Shows the waiting toasts that now find a place, in order.
  void showWaiting();
  bool isWaiting(const ToastView *toast) const;

  void postNotices();

  IScheduler &m_scheduler;
  IExecutor &m_executor;
  QPointer<AppEvents> m_events;
  QPointer<ProgressHud> m_hud;
  QPointer<QWidget> m_spinner;
  QPointer<ToastView> m_newest;
  std::vector<QPointer<ToastView>> m_toasts;   // the text toasts up or waiting, oldest first
  std::vector<QPointer<ToastView>> m_waiting;  // made, hidden until a place is free
  std::vector<QPointer<QWidget>> m_holders;
};
