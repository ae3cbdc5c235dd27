/*
 * Lets a test drive the home screen without a device, an account or real child screens. Device and
 * account requests park their completions in Pending queues, and confirm sheets do the same in the
 * dialogs fake, so the test decides when and in which order replies arrive. The child factory
 * makes screens that write to the factory's log and own nothing of it. HomeFakes holds one of each
 * fake, starts with a signed-in user and hands out pointers to its members through services().
 */
#pragma once
// Fakes of the home screen's ports: a session record in memory, device and
// account requests that wait until the test answers them, scripted transfer
// counts, sheets answered by hand, and a child-screen factory whose screens
// offer every capability and log what they are asked (one shared log, lines
// "<class>.<call>"). A made screen observes "searchKey" as a loaded space
// screen does.

#include "fakes/FakeScheduler.h"
#include "fakes/FakeSessionPorts.h"
#include "fakes/FakeShell.h"
#include "fakes/RecordingToasts.h"
#include "ui/model/AppEvents.h"
#include "ui/model/Dialogs.h"
#include "ui/model/home/HomeChildren.h"
#include "ui/model/home/HomePorts.h"

#include <gtest/gtest.h>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <deque>
#include <memory>

namespace homefakes {

// The session record in memory (the shared recording fake).
using FakeHomeSession = sessionfakes::FakeSessionFacts;

// Completions wait in a queue per request kind until the test answers them.
template <class... Args>
struct Pending {
  // Oldest request at the front; answer() takes from there and answerLast() from the back.
  std::deque<std::function<void(Args...)>> waiting;
  // Counts requests ever made and isn't lowered by an answer, so a test can tell a repeated
  // request from one still waiting.
  int asked = 0;
  void add(std::function<void(Args...)> done) {
    ++asked;
    waiting.push_back(std::move(done));
  }
  // Answers the oldest waiting request.
  void answer(Args... args) {
    // A fatal gtest assertion returns from this function, so an empty queue fails the test without
    // front() being reached.
    ASSERT_FALSE(waiting.empty());
    auto done = std::move(waiting.front());
    // The request leaves the queue before its completion runs, because the completion may ask
    // again and add to this same queue.
    waiting.pop_front();
    done(args...);
  }
  // Answers the newest waiting request (and forgets the older ones).
  void answerLast(Args... args) {
    ASSERT_FALSE(waiting.empty());
    auto done = std::move(waiting.back());
    // The older completions are destroyed without being called; asked still includes them.
    // Clearing first also keeps a request made inside done() waiting.
    waiting.clear();
    done(args...);
  }
};

class FakeHomeDevice : public IHomeDevice {
 public:
  Pending<std::optional<QJsonValue>> system;
  Pending<HomePermissions> perms;
  Pending<std::optional<QList<SpaceInfo>>> space;
  Pending<std::optional<QJsonValue>> upgrade;
  Pending<std::optional<QJsonValue>> groups;
  Pending<std::optional<QJsonObject>> disks;
  QStringList appChecks;

  void systemInfo(std::function<void(std::optional<QJsonValue>)> done) override {
    system.add(std::move(done));
  }
  void refreshPermissions(std::function<void(HomePermissions)> done) override { perms.add(std::move(done)); }
  void totalSpace(std::function<void(std::optional<QList<SpaceInfo>>)> done) override {
    space.add(std::move(done));
  }
  void upgradeCheck(std::function<void(std::optional<QJsonValue>)> done) override {
    upgrade.add(std::move(done));
  }
  void groupSpaces(std::function<void(std::optional<QJsonValue>)> done) override {
    groups.add(std::move(done));
  }
  void diskGroup(std::function<void(std::optional<QJsonObject>)> done) override {
    disks.add(std::move(done));
  }
  void appCheck(const QString &code, std::function<void()> proceed) override {
    appChecks << code;
    // Unlike the queued requests, this one lets the caller proceed at once, inside the call
    // itself.
    proceed();
  }
};

class FakeHomeAccount : public IHomeAccount {
 public:
  int reports = 0;
  QStringList deviceQueries;  // "token sn"
  Pending<std::optional<QJsonArray>> devices;
  Pending<std::optional<QJsonObject>> users;

  void reportInstallation() override { ++reports; }
  void deviceRecords(const QString &token, const QString &sn,
                     std::function<void(std::optional<QJsonArray>)> done) override {
    // The query is logged apart from its completion, so a test can check token and serial number
    // before it answers.
    deviceQueries << token + QLatin1Char(' ') + sn;
    devices.add(std::move(done));
  }
  void userInfo(std::function<void(std::optional<QJsonObject>)> done) override { users.add(std::move(done)); }
};

class FakeHomeTransfers : public IHomeTransfers {
 public:
  qint64 uploads = 0;
  qint64 downloads = 0;
  qint64 uploadTaskCount() const override { return uploads; }
  qint64 downloadTaskCount() const override { return downloads; }
};

// Sheets recorded as "confirm <title> <message> cancel:<0|1>", answered later.
class FakeHomeDialogs : public IDialogs {
 public:
  QStringList calls;
  std::deque<std::function<void(int)>> open;
  // When false, confirm() returns false and neither logs the sheet nor keeps its completion.
  bool hasWindow = true;

  bool confirm(QObject *, const ConfirmRequest &r, std::function<void(int)> done) override {
    if (!hasWindow) return false;
    // A delete sheet with a cancel button and its own button title reads "confirm Delete Sure?
    // cancel:1 ok:Yes"; the ok part is left out when okTitle is empty.
    calls << QStringLiteral("confirm %1 %2 cancel:%3").arg(r.title, r.message).arg(r.showCancel ? 1 : 0) +
                 (r.okTitle.isEmpty() ? QString() : QStringLiteral(" ok:") + r.okTitle);
    open.push_back(std::move(done));
    return true;
  }
  // Only the title is logged. The callback is dropped, so answer() has no effect on input sheets.
  bool input(QObject *, const InputRequest &r, std::function<void(InputSheet &)>) override {
    calls << QStringLiteral("input ") + r.title;
    return true;
  }
  // Ends the oldest open sheet with the code.
  void answer(int code) {
    ASSERT_FALSE(open.empty());
    auto done = std::move(open.front());
    // Popped before the call, so a completion that opens another sheet leaves that one in the
    // queue.
    open.pop_front();
    done(code);
  }
};

// A child screen with every capability; its calls go to the shared log.
class FakeHomeChild : public QObject,
                      public IUploadTarget,
                      public IHomeGroupScreen,
                      public IHomeSafeBoxSpace,
                      public IHomeSafeBoxGate,
                      public IHomeServicesList,
                      public IHomeSettingsSections,
                      public IHomeTransferPage,
                      public IHomeTransferSegments {
 public:
  // The log is kept by reference and must outlive the screen; the factory provides both.
  FakeHomeChild(const QString &name, QStringList &log, AppEvents &events, QObject *parent)
      : QObject(parent), m_name(name), m_log(log) {
    setObjectName(name);
    // With this screen as the context object, the connection ends when the screen is destroyed.
    connect(&events, &AppEvents::searchKey, this, [this](const QString &key) { note("search " + key); });
  }

  void uploadItemAtUrl(const QUrl &url) override { note("upload " + url.fileName()); }
  void setGroupPathHandler(std::function<void(const QString &)> handler) override {
    groupPath = std::move(handler);
  }
  void setHandlers(Handlers handlers) override { safeBox = std::move(handlers); }
  void loadSafeBox() override { note("loadSafeBox"); }
  void checkSafeBoxStatus() override { note("checkSafeBoxStatus"); }
  bool isSafeBoxOpen() const override { return open; }
  void setSafeBoxOpen(bool o) override { open = o; }
  void showLoginView() override { note("showLoginView"); }
  void showPasswordSetupView() override { note("showPasswordSetupView"); }
  void setOpenedHandler(std::function<void()> handler) override { opened = std::move(handler); }
  void setServiceHandler(std::function<void(const QString &)> handler) override {
    service = std::move(handler);
  }
  void clearSelection() override { note("clearSelection"); }
  void setTableForm(bool table) override { note(table ? "tableForm" : "gridForm"); }
  void setItemHandler(std::function<void(const QString &)> handler) override { item = std::move(handler); }
  void setSelectedIndex(int index) override { selected = index; }
  // Reports the title at selected through the item handler: with titles a and b and selected 1 it
  // passes b. Without a handler, or with an index outside titles, nothing happens. Since titles
  // starts empty, a test fills it first.
  void reportSelectedItem() override {
    if (item && selected >= 0 && selected < titles.size()) item(titles.at(selected));
  }
  qint64 deviceTaskCount() const override { return deviceTasks; }
  void setTransferPage(QObject *page) override {
    // A null page is logged as "none", so clearing the page shows up in the log too.
    note("page " + (page ? page->objectName() : QString("none")));
  }

  std::function<void(const QString &)> groupPath;
  Handlers safeBox;
  bool open = false;
  std::function<void()> opened;
  std::function<void(const QString &)> service;
  std::function<void(const QString &)> item;
  int selected = 0;
  QStringList titles;
  qint64 deviceTasks = 0;

 private:
  void note(const QString &call) { m_log << m_name + QLatin1Char('.') + call; }
  QString m_name;
  // Refers to the factory's list, so lines of different screens appear in the order of the calls.
  QStringList &m_log;
};

class FakeHomeChildFactory : public IHomeChildFactory {
 public:
  explicit FakeHomeChildFactory(AppEvents &events) : m_events(events) {}
  HomeChildEntry make(HomeChild child) override {
    made << child;
    // m_owner is the parent, so the screen lives as long as the factory unless something deletes
    // it earlier.
    auto *screen = new FakeHomeChild(HomeChildNames::className(child), log, m_events, &m_owner);
    // Making the same child again replaces the entry here, while made lists both and the earlier
    // screen stays alive under m_owner.
    screens.insert(child, screen);
    return entryOf(screen);
  }
  HomeChildEntry makeSafeBoxGate() override {
    ++gates;
    // Gates are kept out of made and screens; the QPointer turns null once the gate is destroyed.
    lastGate = new FakeHomeChild(QStringLiteral("SafeBoxViewController"), log, m_events, &m_owner);
    return entryOf(lastGate);
  }
  // Every capability of the fake screen.
  static HomeChildEntry entryOf(FakeHomeChild *screen) {
    // The one screen serves as the entry's screen and, through its base classes, as each
    // capability below.
    HomeChildEntry entry{screen};
    entry.uploadTarget = screen;
    entry.group = screen;
    entry.safeBox = screen;
    entry.gate = screen;
    entry.services = screen;
    entry.sections = screen;
    entry.transferPage = screen;
    entry.transferSegments = screen;
    return entry;
  }
  // Gives null for a child that hasn't been made.
  FakeHomeChild *screen(HomeChild child) const { return screens.value(child); }

  QList<HomeChild> made;
  QHash<HomeChild, FakeHomeChild *> screens;
  QPointer<FakeHomeChild> lastGate;
  int gates = 0;
  QStringList log;

 private:
  AppEvents &m_events;
  // Declared last and therefore destroyed first, so the screens it owns go while log still exists.
  QObject m_owner;
};

// Every fake wired into HomeServices.
struct HomeFakes {
  FakeHomeSession session;
  FakeHomeDevice device;
  FakeHomeAccount account;
  FakeHomeTransfers transfers;
  AppEvents events;
  // Needs events to be declared above it: the factory keeps a reference to it and connects its
  // screens to it.
  FakeHomeChildFactory children{events};
  FakeHomeDialogs dialogs;
  testkit::RecordingToasts toasts;
  testkit::FakeScheduler scheduler;
  testkit::FakeWindowRegistry windows;

  HomeFakes() { signIn(1, 1, 1, /*admin*/ 1); }
  // Replaces the whole session record, so permissions from an earlier call don't linger; device
  // name, token and serial number are fixed.
  void signIn(qint64 pub, qint64 usb, qint64 priv, qint64 admin) {
    UserInfo user;
    user.setDeviceName(QStringLiteral("客厅的存储"));
    user.setAdmin(admin);
    user.setPublicPerm(pub);
    user.setUsbPerm(usb);
    user.setPrivatePerm(priv);
    user.setAccess_token(QStringLiteral("tok"));
    user.setSn(QStringLiteral("SN1"));
    session.record = user;
  }
  // Passes raw pointers to the members, so this object must stay in place and outlive whatever
  // uses them.
  HomeServices services() {
    return {&session, &device, &account,   &transfers, &children,
            &dialogs, &toasts, &scheduler, &events,    &windows};
  }
};

}  // namespace homefakes
