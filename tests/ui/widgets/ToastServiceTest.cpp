/*
 * Checks toasts, the spinner and the progress HUD of one service: when they appear, where they
 * sit, and when they go. Calls such as makeToast() and showProgress() are queued, so a test makes
 * its calls, runs settle() to let them land, and then moves the fake clock to reach a display or
 * fade limit. Two kinds of time are therefore in play: the real event loop delivers queued calls,
 * and the fake clock ends what is on screen. Swapping settle() and an advance changes the moment
 * from which a toast's time is counted.
 */
#include "ui/widgets/ToastService.h"

#include "ui/model/AppEvents.h"
#include "ui/widgets/FinSpinner.h"
#include "ui/widgets/ProgressHud.h"

#include "fakes/EventLoop.h"
#include "fakes/FakeScheduler.h"
#include "fakes/Screenshot.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {

// The service on a fake clock; its queued calls run on the real event loop.
class ToastServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = std::make_unique<QWidget>();
    container->setObjectName(QStringLiteral("container"));
    container->resize(600, 400);
    container->setAutoFillBackground(true);
    QPalette pal = container->palette();
    pal.setColor(QPalette::Window, QColor(90, 90, 90));
    container->setPalette(pal);
    container->show();
  }
  // Lets the queued calls run.
  void settle() {
    bool done = false;
    // The marker is queued behind the calls already made, so once it has run they have run too.
    // The fake clock does not move meanwhile. A failed wait only leaves this helper: an ASSERT
    // does not end the calling test.
    executor.postMain(nullptr, [&] { done = true; });
    ASSERT_TRUE(testkit::waitUntil([&] { return done; }));
  }
  // Looks at direct children only, so toasts inside a page of the container are left out and must
  // be asked for with that page. Toasts that are hidden while they wait for room are included.
  QList<ToastView *> toasts(QWidget *w = nullptr) const {
    return (w ? w : container.get())->findChildren<ToastView *>(Qt::FindDirectChildrenOnly);
  }

  // The order of these members matters: the service is built from the clock and the executor, so
  // both must exist before it and outlive it. The container comes last and is destroyed first,
  // while the service is still there.
  testkit::FakeScheduler clock;
  QtExecutor executor;
  ToastService service{clock, executor};
  std::unique_ptr<QWidget> container;
};

TEST_F(ToastServiceTest, TextToastsStackAndEachRunsOutOnItsOwnClock) {
  service.makeToast(container.get(), QStringLiteral("删除成功"));
  settle();
  clock.advance(1000);
  service.makeToast(container.get(), QStringLiteral("第一行\n第二行"));
  settle();
  ASSERT_EQ(toasts().size(), 2) << "toasts never replace each other";
  EXPECT_EQ(toasts().at(0)->contentLabel()->text(), QStringLiteral("删除成功"));
  // The toast spans the container's width and is centred in its height: (400 - 100) / 2 = 150. The
  // second toast has not pushed it away.
  EXPECT_EQ(toasts().at(0)->geometry(), QRect(0, 150, 600, 100));
  testkit::saveScreenshot(container.get(), QStringLiteral("Toast-two"));
  clock.advance(1499);  // 2.499 s after the first
  EXPECT_EQ(toasts().size(), 2);
  clock.advance(1);
  ASSERT_EQ(toasts().size(), 1) << "the first is gone 2.5 s after its call";
  EXPECT_EQ(toasts().at(0)->contentLabel()->text(), QStringLiteral("第一行\n第二行"));
  // The second toast was asked for at 1000 ms, so it ends at 3500 ms, which is the 2500 reached
  // above plus this 1000.
  clock.advance(1000);
  EXPECT_TRUE(toasts().isEmpty());
}

// Two toasts of different texts are each readable: never drawn over each
// other, in one container or in a page of it; a container with room for one
// keeps the newest.
TEST_F(ToastServiceTest, ToastsOfDifferentTextsNeverCoverEachOther) {
  container->resize(600, 600);
  auto *page = new QWidget(container.get());
  page->setGeometry(0, 40, 600, 560);
  page->show();
  // Toasts of the page and of the container have different parents, and the page starts 40 lower.
  // Their frames can be compared only after both are mapped into the container.
  const auto frame = [this](ToastView *t) {
    return QRect(t->parentWidget()->mapTo(container.get(), t->pos()), t->size());
  };
  service.makeToast(container.get(), QStringLiteral("设备未接受当前账号的登录，请稍后重试或重新登录"));
  settle();
  clock.advance(800);
  service.makeToast(container.get(), QStringLiteral("上传失败：设备空间不足"));
  settle();
  clock.advance(800);
  service.makeToast(page, QStringLiteral("网络出错，请检查网络!"));
  settle();
  QList<ToastView *> up = toasts() + toasts(page);
  ASSERT_EQ(up.size(), 3);
  for (int i = 0; i < up.size(); ++i)
    for (int j = i + 1; j < up.size(); ++j)
      EXPECT_FALSE(frame(up[i]).intersects(frame(up[j])))
          << up[i]->message().toStdString() << " / " << up[j]->message().toStdString();
  EXPECT_EQ(toasts().at(0)->geometry(), QRect(0, 250, 600, 100)) << "the first keeps the centre";
  testkit::saveScreenshot(container.get(), QStringLiteral("Toast-stacked"));

  // A container with room for one: the next waits, hidden, for its place.
  auto small = std::make_unique<QWidget>();
  // A height of 120 holds one toast of 100 but not two.
  small->resize(300, 120);
  small->show();
  const auto shownIn = [](QWidget *w) {
    QStringList shown;
    // The waiting toast already exists as a child, so counting children would report two;
    // visibility tells which one has its turn.
    for (ToastView *t : w->findChildren<ToastView *>())
      if (t->isVisible()) shown << t->message();
    return shown;
  };
  service.makeToast(small.get(), QStringLiteral("删除成功"));
  settle();
  clock.advance(800);
  service.makeToast(small.get(), QStringLiteral("移除成功"));
  settle();
  EXPECT_EQ(shownIn(small.get()), QStringList{"删除成功"});
  // 800 ms have already passed for the first toast, so this advance lands exactly on its end, and
  // the second takes the place at that same moment.
  clock.advance(ToastView::kShowMs + ToastView::kFadeMs - 800);
  EXPECT_EQ(shownIn(small.get()), QStringList{"移除成功"});
  // The second toast still gets its full time from here. Counted from its call it would have gone
  // 800 ms earlier, so this step tells the two rules apart.
  clock.advance(ToastView::kShowMs + ToastView::kFadeMs - 1);
  EXPECT_EQ(shownIn(small.get()), QStringList{"移除成功"}) << "its own clock starts when it shows";
  clock.advance(1);
  EXPECT_TRUE(toasts(small.get()).isEmpty());
}

// One toast per cause at a time: two refusals of one cause within the
// toast's display time (the request and the token keeper each telling it,
// the keeper in the window, the request in its screen) show one toast;
// another text, another window, or the same text once the first is fading,
// each show their own.
TEST_F(ToastServiceTest, OneToastPerCauseAtATime) {
  auto *screen = new QWidget(container.get());
  screen->setGeometry(0, 40, 600, 360);
  screen->show();
  // Searches at every depth, so the count for the container includes toasts shown in its inner
  // screen.
  const auto up = [](QWidget *w) { return w->findChildren<ToastView *>().size(); };
  const QString cause = QStringLiteral("设备未接受当前账号的登录，请稍后重试或重新登录");
  service.makeToast(container.get(), cause);
  service.makeToast(screen, cause);
  settle();
  EXPECT_EQ(up(container.get()), 1) << "one cause, one toast";
  // One millisecond before the fade starts the first toast still holds its text. The repeat below
  // is therefore dropped, and the total of 2 is the cause plus the other text.
  clock.advance(ToastView::kShowMs - 1);
  service.makeToast(screen, cause);
  service.makeToast(container.get(), QStringLiteral("删除成功"));
  settle();
  EXPECT_EQ(up(container.get()), 2) << "the cause's toast still up, and another text's";
  testkit::saveScreenshot(container.get(), QStringLiteral("Toast-onePerCause"));

  QWidget other;
  other.resize(400, 300);
  other.show();
  service.makeToast(&other, cause);
  settle();
  EXPECT_EQ(up(&other), 1) << "another window shows its own";

  clock.advance(1);  // the first starts to fade
  service.makeToast(screen, cause);
  settle();
  EXPECT_EQ(screen->findChildren<ToastView *>().size(), 1) << "told again once the first is going";
  // The repeated toast began exactly at kShowMs, later than the others, so one full show and fade
  // from here outlasts all of them.
  clock.advance(ToastView::kShowMs + ToastView::kFadeMs);
  EXPECT_EQ(up(container.get()), 0);
}

// A toast the user cannot see holds no text: the same cause told on
// another page of the window, once the page of the first toast is hidden,
// is shown; toasts asked for before the window shows are still one.
TEST_F(ToastServiceTest, AToastOnAHiddenPageDoesNotHoldItsText) {
  auto *first = new QWidget(container.get());
  auto *second = new QWidget(container.get());
  for (QWidget *page : {first, second}) {
    page->setGeometry(0, 0, 600, 400);
    page->show();
  }
  const QString cause = QStringLiteral("设备未接受当前账号的登录，请稍后重试或重新登录");
  service.makeToast(first, cause);
  settle();
  // The first toast is up before its page is hidden. It still exists as a child of that page, so
  // the rule must look at whether a toast can be seen, not only whether it exists.
  first->hide();
  service.makeToast(second, cause);
  settle();
  EXPECT_EQ(second->findChildren<ToastView *>().size(), 1) << "told on the page in front";

  QWidget later;
  // This window is not shown yet, so its toasts are not visible either, but the second call must
  // still be dropped. A rule that looked at isVisible() alone would let both through.
  later.resize(400, 300);
  service.makeToast(&later, cause);
  service.makeToast(&later, cause);
  settle();
  later.show();
  EXPECT_EQ(later.findChildren<ToastView *>().size(), 1) << "one cause, one toast, window up or not";
}

TEST_F(ToastServiceTest, ForceHideRemovesOnlyTheNewestToast) {
  service.makeToast(container.get(), QStringLiteral("一"));
  service.makeToast(container.get(), QStringLiteral("二"));
  // Called before settle(), so it has to take its turn behind the two toasts. If it ran ahead of
  // them it would find nothing to remove and both would stay.
  service.forceHide();
  settle();
  ASSERT_EQ(toasts().size(), 1);
  EXPECT_EQ(toasts().at(0)->contentLabel()->text(), QStringLiteral("一"));
  clock.advance(2500);
  EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(ToastServiceTest, MissingContainerOrMessageShowsNothing) {
  service.makeToast(nullptr, QStringLiteral("x"));
  // A null QString counts as no message, while the empty string on the next line is a message. A
  // check with isEmpty() in place of isNull() would merge the two cases and bring the count below
  // to 0.
  service.makeToast(container.get(), QString());
  service.makeToast(container.get(), QStringLiteral(""));  // present but empty: still a toast
  service.showSpinner(nullptr);
  service.showProgress(nullptr, QStringLiteral("x"));
  settle();
  EXPECT_EQ(toasts().size(), 1);
  EXPECT_EQ(service.spinner(), nullptr);
  EXPECT_FALSE(service.isVisible());
}

TEST_F(ToastServiceTest, WorkerCallsLandInOrderOnTheGuiThread) {
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) service.makeToast(container.get(), QString::number(i));
  });
  // Joining first ensures that all ten calls are queued before settle() adds its marker. The ten
  // texts differ, so none is dropped as a repeat, and toasts() also counts those that are still
  // waiting for room.
  worker.join();
  settle();
  const QList<ToastView *> shown = toasts();
  ASSERT_EQ(shown.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(shown.at(i)->contentLabel()->text(), QString::number(i));
  EXPECT_EQ(service.newestToast(), shown.last());
}

TEST_F(ToastServiceTest, AContainerDestroyedBeforeItsTurnIsSkipped) {
  auto doomed = std::make_unique<QWidget>();
  service.makeToast(doomed.get(), QStringLiteral("晚了"));
  service.showSpinner(doomed.get());
  service.showProgress(doomed.get(), QStringLiteral("请等待..."));
  // The container goes while three calls that name it are still queued. Each has to notice this
  // when its turn comes instead of using the old pointer.
  doomed.reset();
  settle();
  EXPECT_EQ(service.spinner(), nullptr);
  EXPECT_FALSE(service.isVisible());
  // A toast whose container dies while it is up: its timers find nothing.
  auto shortLived = std::make_unique<QWidget>();
  service.makeToast(shortLived.get(), QStringLiteral("x"));
  settle();
  shortLived.reset();
  // 3000 ms is past the toast's whole life of 2500, so its timers come due after its widget has
  // gone.
  clock.advance(3000);
}

TEST_F(ToastServiceTest, OneSpinnerForTheWholeService) {
  QWidget other;
  other.resize(100, 60);
  service.showSpinner(container.get());
  // The second call takes the spinner away from the first container; settle() runs only after
  // both.
  service.showSpinner(&other);
  settle();
  EXPECT_TRUE(container->findChildren<FinSpinner *>().isEmpty());
  ASSERT_EQ(other.findChildren<FinSpinner *>().size(), 1);
  // A spinner of 20 centred in 100 by 60 gives (100 - 20) / 2 = 40 and (60 - 20) / 2 = 20.
  EXPECT_EQ(service.spinner()->geometry(), QRect(40, 20, 20, 20));
  bool done = false;
  bool onMain = false;
  // The callback writes to locals by reference, so it has to run before the test returns; settle()
  // sees to that.
  service.hide([&] {
    done = true;
    onMain = QThread::currentThread() == qApp->thread();
  });
  settle();
  EXPECT_TRUE(done);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(service.spinner(), nullptr);
}

TEST_F(ToastServiceTest, ProgressHudSitsInAHolderThatGoesWithIt) {
  // Unlike in makeToast(), a null text here still shows something: the HUD with its spinner alone.
  service.showProgress(container.get(), QString());
  settle();
  ProgressHud *hud = service.hud();
  ASSERT_TRUE(service.isVisible());
  QWidget *holder = hud->host();
  ASSERT_NE(holder, nullptr);
  // Across, (600 - 300) / 2 = 150. Down, the holder's centre is 125 + 50 = 175, which is 25 above
  // the container's 200.
  EXPECT_EQ(holder->geometry(), QRect(150, 125, 300, 100)) << "centre 25 above the container's centre";
  // With a padding of 4 the content is 24 by 24 + 4 = 28, and the margin adds 4 on both sides,
  // giving 32 by 36.
  EXPECT_EQ(hud->currentLayout().box.size(), QSizeF(24 + 8, 28 + 8))
      << "spinner alone: 24 wide, 24 + padding high, in a margin of the padding";
  service.showProgress(container.get(), QStringLiteral("正在加载..."));
  settle();
  // The fade in completes while the event loop runs, with no advance of the fake clock. The end of
  // the fade out further down does need one.
  ASSERT_TRUE(testkit::waitUntil([&] { return hud->displayedOpacity() >= 1.0; }));
  testkit::saveScreenshot(container.get(), QStringLiteral("ProgressHud-message"));
  EXPECT_EQ(hud->status(), QStringLiteral("正在加载...")) << "a show while visible changes it in place";
  service.hide([] {});
  settle();
  EXPECT_TRUE(service.isVisible()) << "still fading out";
  clock.advance(ProgressHud::kFadeOutMs);
  EXPECT_FALSE(service.isVisible());
  EXPECT_TRUE(container->findChildren<QWidget *>(QStringLiteral("hudHolder")).isEmpty());
}

// The HUD's five notices reach the application's events, with the HUD.
TEST_F(ToastServiceTest, TheHudPostsItsFiveNotices) {
  AppEvents events;
  QStringList posted;
  // Builds one slot for each notice. The name is captured by copy because the slot outlives this
  // call, and a notice that carries any other object gets a suffix, so the final list comparison
  // also checks the sender.
  const auto record = [&](const QString &name) {
    return
        [&posted, name, this](QObject *hud) { posted << name + (hud == service.hud() ? "" : " (another)"); };
  };
  QObject::connect(&events, &AppEvents::hudWillAppear, record(AppEvents::kHudWillAppear));
  QObject::connect(&events, &AppEvents::hudDidAppear, record(AppEvents::kHudDidAppear));
  QObject::connect(&events, &AppEvents::hudWillDisappear, record(AppEvents::kHudWillDisappear));
  QObject::connect(&events, &AppEvents::hudDidDisappear, record(AppEvents::kHudDidDisappear));
  QObject::connect(&events, &AppEvents::hudDidReceiveMouseDownEvent,
                   record(AppEvents::kHudDidReceiveMouseDownEvent));
  service.setEvents(&events);
  service.showProgress(container.get(), QStringLiteral("正在加载..."));
  settle();
  // The press must come after both appear notices, or the recorded order would depend on timing.
  ASSERT_TRUE(testkit::waitUntil([&] { return posted.size() >= 2; }));
  QTest::mousePress(service.hud(), Qt::LeftButton);
  service.hide([] {});
  settle();
  clock.advance(ProgressHud::kFadeOutMs);
  EXPECT_EQ(posted, (QStringList{"ProgressHUD.willAppear", "ProgressHUD.didAppear",
                                 "ProgressHUD.didReceiveMouseDownEvent", "ProgressHUD.willDisappear",
                                 "ProgressHUD.didDisappear"}));
  // The service belongs to the fixture and outlives the local events object, so it has to let go
  // of it before the test returns.
  service.setEvents(nullptr);
}

TEST_F(ToastServiceTest, TextHudHidesAfterItsDisplayTime) {
  // Unlike makeToast(), this shows the HUD at once: the next line finds it visible without
  // settle().
  service.makeAnotherToast(container.get(), QStringLiteral("0123456789"));  // 1.1 s
  ASSERT_TRUE(service.isVisible());
  EXPECT_EQ(service.hud()->mode(), HudLayout::Mode::Text);
  EXPECT_EQ(service.hud()->indicator(), nullptr);
  ASSERT_TRUE(testkit::waitUntil([&] { return service.hud()->displayedOpacity() >= 1.0; }));
  testkit::saveScreenshot(container.get(), QStringLiteral("ProgressHud-text"));
  // Waiting for full opacity above used no fake time, so the 1100 ms still count from the call: at
  // 1099 the HUD is visible, and one more millisecond starts the fade.
  clock.advance(1099);
  EXPECT_EQ(service.hud()->state(), ProgressHud::State::Visible);
  clock.advance(1);
  EXPECT_EQ(service.hud()->state(), ProgressHud::State::FadingOut);
  clock.advance(ProgressHud::kFadeOutMs);
  EXPECT_FALSE(service.isVisible());
}

}  // namespace
