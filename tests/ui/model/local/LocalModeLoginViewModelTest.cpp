// Local-mode sign-in with a scripted device and a recording shell: the
// session record each step writes, the saving, the home window, every
// step's failure text, the paced re-checks and the automatic sign-in.
#include "ui/model/local/LocalModeLoginViewModel.h"
#include "ui/model/local/StoredLocalModeMemory.h"

#include "fakes/FakeScheduler.h"
#include "fakes/FakeToolbarPorts.h"
#include "fakes/JsonText.h"
#include "fakes/LogCapture.h"
#include "fakes/RecordingToasts.h"
#include "fakes/SessionSandbox.h"
#include "ui/model/session/NetworkSessionFacts.h"
#include "ui/model/session/StoredSettings.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <map>

namespace {

using Reply = std::pair<std::optional<QJsonValue>, std::optional<QString>>;

using testkit::json;

// Answers each step from its script at once; a step with a queue of replies
// takes them in order and keeps the last. A held step keeps its completion.
class ScriptedDevice : public ILocalDeviceService {
 public:
  // The default replies carry a sign-in through to the home window, so a test overrides just the
  // step it cares about. The probe is the exception: it fails, which keeps a sleeping device
  // asleep until a test scripts otherwise.
  ScriptedDevice() {
    script["login"] = {{json(R"({"user":{"username":"1001","admin":1},"access_token":"AT-1",
                                 "refresh_token":"RT-1","at_expires_in":7200})"),
                        QStringLiteral("请求成功")}};
    script["status"] = {{json(R"({"state":1})"), QStringLiteral("请求成功")}};
    script["system"] = {{json(R"({"version":"5.3"})"), QStringLiteral("识别协议类型成功")}};
    script["device"] = {{json(R"({"sn":"W47Q0001","mac":"AA:BB:CC:DD:EE:0F","name":"Study","product":"P",
                                  "version":"5.3.1","model":"M3","verno":"5030100"})"),
                         QStringLiteral("请求成功")}};
    script["network"] = {{json(R"({"MacAddr":"AA","IPAddress":"10.0.0.2","IPV6Address":"fd00::1",
                                   "IPV6AddrList":["fd00::2","fd00::3"]})"),
                          std::nullopt}};
    script["wake"] = {{json(R"({})"), QStringLiteral("请求成功")}};
    script["probe"] = {{std::nullopt, QStringLiteral("访问设备失败")}};
  }
  // Like the other steps, this records the call before answering, so a held step still shows up in
  // calls.
  void login(const QString &url, const QString &name, const QString &password, DataDone done) override {
    calls << QStringLiteral("login %1 %2 %3").arg(url, name, password);
    answer("login", std::move(done));
  }
  void sleepStatus(const QString &url, DataDone done) override {
    calls << QStringLiteral("status ") + url;
    answer("status", std::move(done));
  }
  void systemInfo(const QString &url, DataDone done) override {
    calls << QStringLiteral("system ") + url;
    answer("system", std::move(done));
  }
  void deviceInfo(const QString &url, DataDone done) override {
    calls << QStringLiteral("device ") + url;
    answer("device", std::move(done));
  }
  void networkInfo(const QString &url, DataDone done) override {
    calls << QStringLiteral("network ") + url;
    answer("network", std::move(done));
  }
  void wake(const QString &url, DataDone done) override {
    calls << QStringLiteral("wake ") + url;
    answer("wake", std::move(done));
  }
  void probeAwake(const QString &url, DataDone done) override {
    calls << QStringLiteral("probe ") + url;
    answer("probe", std::move(done));
  }

  // Replies by step name. A queue must hold at least one reply when its step is called, since
  // answer() reads the front without checking.
  std::map<std::string, std::vector<Reply>> script;
  // Name of the one step whose reply is withheld; empty holds none, as no step has an empty name.
  std::string held;
  // Completion of the last held call; a test invokes it to deliver a late reply.
  DataDone heldDone;
  QStringList calls;

 private:
  // Runs the completion inside the call itself, so a chain of steps can finish before the first
  // call returns. A held step leaves its queue untouched, so the test can still read the reply
  // meant for it.
  void answer(const std::string &step, DataDone done) {
    if (step == held) {
      heldDone = std::move(done);
      return;
    }
    auto &queue = script[step];
    // Copied, because the erase below would destroy the element a reference pointed to.
    const Reply reply = queue.front();
    // Done before the completion runs, since that may ask for the same step again. With replies A
    // and B, the calls get A, B, B and so on.
    if (queue.size() > 1) queue.erase(queue.begin());
    done(reply.first, reply.second);
  }
};

// Writes into the fixture's list rather than its own, so that host calls and the view model's
// signals end up in one sequence whose order can be checked.
class RecordingHost : public ILocalSessionHost {
 public:
  explicit RecordingHost(QStringList &log) : m_log(log) {}
  void startDeviceSession() override { m_log << QStringLiteral("startDeviceSession"); }
  void closeAllOtherWindows() override { m_log << QStringLiteral("closeAllOtherWindows"); }
  void refreshPermissions(std::function<void()> done) override {
    m_log << QStringLiteral("refreshPermissions");
    if (holdRights)
      heldRights = std::move(done);
    else
      done();
  }
  void openHomeWindow() override { m_log << QStringLiteral("openHomeWindow"); }

  // A device slow to tell the rights: the refresh waits for the test.
  bool holdRights = false;
  // Filled when holdRights is set; the sign-in waits until the test calls it.
  std::function<void()> heldRights;

 private:
  // Not owned: the list has to outlive this host.
  QStringList &m_log;
};

class LocalModeLoginViewModelTest : public ::testing::Test {
 protected:
  // The object name turns up in the recorded toasts, as in "makeToast localSheet ...", which shows
  // that they were anchored to this sheet.
  LocalModeLoginViewModelTest() {
    anchor.setObjectName("localSheet");
    vm = makeVm();
  }
  // Reads device and withDialogs at the time of the call, so a test that swaps either must build a
  // new model. Settings, memory and session facts are shared between models, which lets a second
  // model stand for a later start of the program.
  std::unique_ptr<LocalModeLoginViewModel> makeVm() {
    LocalModeLoginViewModel::Services s;
    s.device = device;
    s.host = host;
    s.session = &facts;
    s.settings = &settings;
    s.memory = memory;
    s.scheduler = &scheduler;
    s.toasts = &toasts;
    // Without dialogs a device that stays down ends in a failure toast; with them the wake-up
    // question is asked instead.
    s.dialogs = withDialogs ? &dialogs : nullptr;
    // A fixed clock makes the recorded token time an exact value to compare.
    s.now = [] { return qint64(1'700'000'000); };
    auto model = std::make_unique<LocalModeLoginViewModel>(s);
    model->setAnchor(&anchor);
    model->setLoginSuccessBlock([this] { shell << QStringLiteral("loginSuccessBlock"); });
    QObject::connect(model.get(), &LocalModeLoginViewModel::closeRequested,
                     [this] { shell << QStringLiteral("closeSheet"); });
    return model;
  }
  void fillForm(const QString &address = QStringLiteral("127.0.0.1:8080")) {
    vm->setAddress(address);
    vm->setUserName(QStringLiteral("admin"));
    vm->setPassword(QStringLiteral("pass-1"));
  }

  // Declared first, so it is set up before the members that read or write settings and torn down
  // after them.
  testkit::SessionSandbox sandbox;
  NetworkSessionFacts facts;  // the session core's, inside the sandbox
  StoredSettings settings;
  std::shared_ptr<StoredLocalModeMemory> memory = std::make_shared<StoredLocalModeMemory>();
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  testkit::FakeScheduler scheduler;
  testkit::RecordingToasts toasts;
  kitfakes::ScriptedDialogs dialogs;
  bool withDialogs = false;
  // Shared record of host calls, the close signal and the success block. It stands before host,
  // which takes a reference to it.
  QStringList shell;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(shell);
  QObject anchor;
  // Declared last and so destroyed first, while the services it holds plain pointers to still
  // exist.
  std::unique_ptr<LocalModeLoginViewModel> vm;
};

TEST_F(LocalModeLoginViewModelTest, TheChainSavesTheSessionAndOpensTheHomeWindow) {
  fillForm();
  vm->tapLoginBtn();
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录中"));
  const QString url = QStringLiteral("http://127.0.0.1:8080");
  // All five requests have already been made when the tap returns, because the scripted device
  // answers inside each call.
  EXPECT_EQ(device->calls, (QStringList{"login " + url + " admin pass-1", "status " + url, "system " + url,
                                        "device " + url, "network " + url}))
      << "the address is used as typed, port included";
  EXPECT_EQ(shell, QStringList{"startDeviceSession"}) << "the home window opens from the queue";
  // Advancing by zero runs what is already due without letting time pass, which separates queued
  // work from delayed work.
  scheduler.advance(0);
  EXPECT_EQ(shell, (QStringList{"startDeviceSession", "refreshPermissions", "closeAllOtherWindows",
                                "closeSheet", "loginSuccessBlock", "openHomeWindow"}));
  EXPECT_EQ(toasts.calls(), QStringList{"hide"});

  const auto current = DRVGlobalInfo::getGlobalUserInfo();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->loginMode(), 1);
  EXPECT_EQ(current->loginStat(), 2);
  EXPECT_EQ(current->baseUrl(), url);
  // The typed address goes in with its port but without the scheme that baseUrl carries.
  EXPECT_EQ(current->vip(), QStringLiteral("127.0.0.1:8080"));
  EXPECT_EQ(current->deviceIP(), QStringLiteral("127.0.0.1:8080"));
  EXPECT_EQ(current->nickname(), QStringLiteral("admin"));
  EXPECT_EQ(current->devicesNum(), 1);
  EXPECT_EQ(current->userId(), 1001);
  EXPECT_EQ(current->uid(), QStringLiteral("1001"));
  EXPECT_EQ(current->admin(), 1);
  // Two names are kept apart: the one typed into the form here, and the one the device reported,
  // "1001", in userName below.
  EXPECT_EQ(current->marvekUserName(), QStringLiteral("admin"));
  EXPECT_EQ(current->userName(), QStringLiteral("1001"));
  EXPECT_EQ(current->marvekUserMM(), QStringLiteral("pass-1"));
  EXPECT_EQ(current->access_token(), QStringLiteral("AT-1"));
  EXPECT_EQ(current->session(), QStringLiteral("AT-1"));
  EXPECT_EQ(current->refresh_token(), QStringLiteral("RT-1"));
  // Stored as the lifetime the device sent, not as a point in time; the moment it counts from is
  // in lastRefreshTokenTime.
  EXPECT_EQ(current->accessTokenExpiredTime(), 7200);
  EXPECT_EQ(current->lastRefreshTokenTime(), 1'700'000'000);
  EXPECT_EQ(current->sn(), QStringLiteral("W47Q0001"));
  EXPECT_EQ(current->deviceName(), QStringLiteral("Study"));
  EXPECT_EQ(current->deviceMac(), QStringLiteral("AA:BB:CC:DD:EE:0F"));
  EXPECT_EQ(current->sysVersion(), QStringLiteral("5.3.1"));
  EXPECT_EQ(current->product(), QStringLiteral("P"));
  EXPECT_EQ(current->model(), QStringLiteral("M3"));
  EXPECT_EQ(current->sysVerno(), 5030100);
  // The address list wins over the single IPV6Address: fd00::1 is in the reply too but is not
  // used.
  EXPECT_EQ(current->ipv6(), QStringLiteral("fd00::2"));
  EXPECT_EQ(current->ipv6_2(), QStringLiteral("fd00::3"));

  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  // Reading the stored record back does give the password, so the check on the raw file below
  // shows that it was kept somewhere else.
  const auto stored = DRVUserDefault::getLastUserInfo();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->baseUrl(), url);
  EXPECT_EQ(stored->marvekUserMM(), QStringLiteral("pass-1"));
  QFile settings(sandbox.settingsFile());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray onDisk = settings.readAll();
  EXPECT_FALSE(onDisk.contains("pass-1")) << "the password lives in the keychain only";
  EXPECT_FALSE(onDisk.contains("AT-1"));
}

// A device slow to tell the rights the home window opens with: the sheet
// stays with 登录中 from the first step until they are in, then the home
// window takes over at once, so the user always sees a window at work.
TEST_F(LocalModeLoginViewModelTest, TheSheetStaysSigningInUntilTheRightsAreIn) {
  constexpr int kDeviceTimeOutMs = 40'000;
  host->holdRights = true;
  fillForm();
  vm->tapLoginBtn();
  scheduler.advance(0);
  // The steps add up: first 0 ms, then 39,999 ms, which ends one millisecond short of the 40 s
  // limit with the sheet still waiting.
  for (const int step : {0, kDeviceTimeOutMs - 1}) {
    scheduler.advance(step);
    EXPECT_EQ(shell, (QStringList{"startDeviceSession", "refreshPermissions"})) << step;
    EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录中")) << step;
    EXPECT_TRUE(toasts.calls().isEmpty()) << step;
  }
  ASSERT_TRUE(host->heldRights);
  // Empties the member before calling, so the completion can run just once. No scheduler step
  // follows: the window change has to happen within this call.
  std::exchange(host->heldRights, {})();  // the answer, or the request's time-out
  // Skips the two entries already checked while the rights were held.
  EXPECT_EQ(shell.mid(2),
            (QStringList{"closeAllOtherWindows", "closeSheet", "loginSuccessBlock", "openHomeWindow"}));
}

TEST_F(LocalModeLoginViewModelTest, EachStepFailsWithItsText) {
  struct Case {
    const char *what;
    std::string step;
    Reply reply;
    QString toast;
  };
  // Neither data nor text, which forces the view model to supply its own wording.
  const Reply none{std::nullopt, std::nullopt};
  // Text sent with a failed request is shown as it came, and the fallback appears when there is
  // none. For status replies that do arrive, the state picks the text: 0 and 2 have their own,
  // while 9, a true wake, missing keys and a non-object share one.
  const Case cases[] = {
      {"login refused",
       "login",
       {std::nullopt, QStringLiteral("密码错误,code:-40003")},
       "密码错误,code:-40003"},
      {"login without text", "login", none, "登录失败"},
      {"login data not an object", "login", {QJsonValue(5), QStringLiteral("请求成功")}, "请求成功"},
      {"status request fails", "status", {std::nullopt, QStringLiteral("请求失败")}, "请求失败"},
      {"state 0", "status", {json(R"({"state":0})"), {}}, "该设备正在唤醒！"},
      {"state 2", "status", {json(R"({"state":2})"), {}}, "该设备正在休眠！"},
      {"another state", "status", {json(R"({"state":9})"), {}}, "设备无法访问"},
      {"wake true", "status", {json(R"({"wake":true})"), {}}, "设备无法访问"},
      {"neither state nor wake", "status", {json(R"({"other":1})"), {}}, "设备无法访问"},
      {"status data not an object", "status", {QJsonValue(QJsonArray{}), {}}, "设备无法访问"},
      {"old firmware", "system", {std::nullopt, QStringLiteral("当前版本太低-1")}, "当前版本太低-1"},
      {"device information fails", "device", {std::nullopt, QStringLiteral("请求超时！")}, "请求超时！"},
  };
  for (const auto &c : cases) {
    // A new device per case, since the previous one still carries the last case's broken step. The
    // model keeps the device it was built with, so it is rebuilt as well.
    device = std::make_shared<ScriptedDevice>();
    device->script[c.step] = {c.reply};
    vm = makeVm();
    shell.clear();
    // The toast record grows over all cases; remembering its length lets the check below demand
    // exactly one new toast per case.
    const int before = static_cast<int>(toasts.calls().size());
    fillForm();
    vm->tapLoginBtn();
    // Gives queued work a chance to run, so that an empty shell means the home window was not even
    // scheduled.
    scheduler.advance(10);
    EXPECT_EQ(toasts.calls().mid(before), QStringList{"makeToast localSheet " + c.toast}) << c.what;
    EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录")) << c.what;
    EXPECT_TRUE(shell.isEmpty()) << c.what;
    EXPECT_FALSE(DRVUserDefault::getIsAutoLogin()) << c.what << ": nothing saved";
  }
}

TEST_F(LocalModeLoginViewModelTest, ADeviceComingUpIsAskedAgainPacedThenGivenUp) {
  // State 3 and a false wake both mean "not up yet, ask again"; state 1 lets the chain continue.
  device->script["status"] = {
      {json(R"({"state":3})"), {}}, {json(R"({"wake":false})"), {}}, {json(R"({"state":1})"), {}}};
  fillForm();
  vm->tapLoginBtn();
  EXPECT_EQ(device->calls.filter("status").size(), 1);
  // Stops one millisecond short of the pause, then the single millisecond below triggers the
  // second request. This pins the interval exactly.
  scheduler.advance(LocalModeLoginViewModel::kStatusRetryMs - 1);
  EXPECT_EQ(device->calls.filter("status").size(), 1) << "no unpaced loop";
  scheduler.advance(1);
  EXPECT_EQ(device->calls.filter("status").size(), 2);
  scheduler.advance(LocalModeLoginViewModel::kStatusRetryMs);
  EXPECT_EQ(device->calls.filter("status").size(), 3);
  EXPECT_EQ(device->calls.filter("device").size(), 1) << "state 1 goes on";

  device = std::make_shared<ScriptedDevice>();
  // A single reply is repeated for good, so the retry limit alone can end the asking.
  device->script["status"] = {{json(R"({"state":3})"), {}}};
  vm = makeVm();
  fillForm();
  vm->tapLoginBtn();
  // Five intervals more than needed, to show that the requests stop instead of merely being slow.
  scheduler.advance(qint64(LocalModeLoginViewModel::kStatusRetryMs) *
                    (LocalModeLoginViewModel::kStatusRetries + 5));
  // The first request is not a retry, hence the one on top.
  EXPECT_EQ(device->calls.filter("status").size(), LocalModeLoginViewModel::kStatusRetries + 1);
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("makeToast localSheet 设备无法访问"));
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));
}

// A device that stays down until woken: the re-checks run out, the wake-up
// is offered, and what follows each answer.
class LocalModeWakeTest : public LocalModeLoginViewModelTest {
 protected:
  LocalModeWakeTest() {
    withDialogs = true;
    // The base constructor has already built a model without dialogs, so it is replaced. The
    // script change below still reaches the new model, as both share the same device object.
    vm = makeVm();
    device->script["status"] = {{json(R"({"state":3})"), {}}};
  }
  // Logs in and lets the re-checks run out: the wake-up question is up.
  void reachTheQuestion() {
    fillForm();
    vm->tapLoginBtn();
    // Exactly as many intervals as there are retries: the last refused one brings up the question
    // at once.
    scheduler.advance(qint64(LocalModeLoginViewModel::kStatusRetryMs) *
                      LocalModeLoginViewModel::kStatusRetries);
    // Counts the questions asked so far, so a test that comes here twice must clear the list in
    // between. A failed assertion leaves this helper but not the test that called it.
    ASSERT_EQ(dialogs.confirms.size(), 1);
    EXPECT_EQ(dialogs.confirms[0].anchor, &anchor);
    EXPECT_EQ(dialogs.confirms[0].request.title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.confirms[0].request.message, QStringLiteral("设备处于休眠状态, 是否唤醒设备？"));
    EXPECT_EQ(toasts.calls().filter("makeToast").size(), 0) << "no failure before the question";
    EXPECT_EQ(toasts.calls().last(), QStringLiteral("forceHide"));
    // The sign-in is still pending while the question is open, so the button does not come back
    // yet.
    EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录中"));
  }
  // Matches by substring, which works because the test addresses contain none of the step names.
  int count(const char *step) const { return device->calls.filter(QString::fromLatin1(step)).size(); }
  const qint64 tick = LocalModeLoginViewModel::kWakeTickMs;
};

TEST_F(LocalModeWakeTest, CancelledOrRefusedWakeUpGivesTheButtonBack) {
  reachTheQuestion();
  dialogs.answerConfirm(IDialogs::kCancel);
  EXPECT_EQ(count("wake"), 0);
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));

  device->script["wake"] = {{std::nullopt, QStringLiteral("请求失败")}};
  // Second round on the same model: the cancelled question must have left it able to start a whole
  // new sign-in.
  dialogs.confirms.clear();
  reachTheQuestion();
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(device->calls.filter("wake"), QStringList{"wake http://127.0.0.1:8080"});
  // The progress display has to go before the error text appears, so the order of the last two
  // entries matters.
  EXPECT_EQ(toasts.calls().mid(toasts.calls().size() - 2),
            (QStringList{"hide", "makeToast localSheet 请求失败"}));
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));
  EXPECT_EQ(vm->wakeupWaitCount(), 0);
}

// The counter starts at 1 on OK and rises with each tick that probes. After seven ticks it stands
// at 8 with seven probes sent; the eighth tick sends none, resets it to 0 and gives the button
// back.
TEST_F(LocalModeWakeTest, TheWaitProbesEveryTickAndEndsOnTheEighth) {
  testkit::LogCapture log;
  reachTheQuestion();
  dialogs.answerConfirm(IDialogs::kOk);
  EXPECT_EQ(vm->wakeupWaitCount(), 1);
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("showProgress localSheet 正在唤醒..."));
  // No probe goes out right after the wake request; the first one waits for a full tick.
  scheduler.advance(tick - 1);
  EXPECT_EQ(count("probe"), 0);
  scheduler.advance(1);
  EXPECT_EQ(device->calls.filter("probe"), QStringList{"probe http://127.0.0.1:8080"});
  scheduler.advance(6 * tick);
  EXPECT_EQ(count("probe"), 7) << "probes at 5 .. 35 s";
  EXPECT_EQ(vm->wakeupWaitCount(), 8);
  scheduler.advance(tick);
  EXPECT_EQ(count("probe"), 7) << "the eighth tick ends the wait";
  EXPECT_EQ(vm->wakeupWaitCount(), 0);
  EXPECT_EQ(toasts.calls().last(), QStringLiteral("hide"));
  EXPECT_TRUE(log.all().contains("wakeup timeout"));
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));
  // Ten further ticks show that the timer has really stopped and does not start a new round.
  scheduler.advance(10 * tick);
  EXPECT_EQ(count("probe"), 7);
}

TEST_F(LocalModeWakeTest, AnAwakeDeviceResumesTheSignIn) {
  testkit::LogCapture log;
  reachTheQuestion();
  dialogs.answerConfirm(IDialogs::kOk);
  // Can be scripted after the OK because nothing is probed before the first tick. The first probe
  // fails and the second succeeds.
  device->script["probe"] = {{std::nullopt, QStringLiteral("访问设备失败")},
                             {json(R"({"version":"5.3"})"), QStringLiteral("识别协议类型成功")}};
  // The resumed chain asks for the sleep state again; if this still said 3, it would go back to
  // the re-checks.
  device->script["status"] = {{json(R"({"state":1})"), {}}};
  scheduler.advance(tick);
  EXPECT_EQ(count("device"), 0);
  scheduler.advance(tick);
  EXPECT_TRUE(log.all().contains("wakeup ok"));
  EXPECT_EQ(count("device"), 1) << "the sign-in went on from the sleep-state check";
  // Traced: 1 on OK, 2 after the failed probe, 3 after the good one. Success does not clear it at
  // once; that happens after kWakeResetMs.
  EXPECT_EQ(vm->wakeupWaitCount(), 3) << "kept for a second after the answer";
  scheduler.advance(LocalModeLoginViewModel::kWakeResetMs);
  EXPECT_EQ(vm->wakeupWaitCount(), 0);
  EXPECT_TRUE(shell.contains("openHomeWindow"));
  scheduler.advance(10 * tick);
  EXPECT_EQ(count("probe"), 2) << "no probe after the device answered";
}

TEST_F(LocalModeWakeTest, CancelEndsTheWait) {
  reachTheQuestion();
  dialogs.answerConfirm(IDialogs::kOk);
  // Leaves a probe unanswered, so that the cancel falls between the request and its reply.
  device->held = "probe";
  scheduler.advance(tick);
  vm->tapCancel();
  EXPECT_EQ(vm->wakeupWaitCount(), 0);
  // The late reply reports an awake device, the very answer that would otherwise resume the
  // sign-in.
  device->heldDone(json(R"({"version":"5.3"})"), QStringLiteral("识别协议类型成功"));
  scheduler.advance(10 * tick);
  EXPECT_EQ(count("probe"), 1);
  // The same number as when the question came up, so the late reply did not trigger another status
  // request.
  EXPECT_EQ(count("status"), LocalModeLoginViewModel::kStatusRetries + 1) << "no sign-in after cancel";
}

// The network query is the one step of the chain whose failure does not stop the sign-in; compare
// the failure cases above, which leave nothing saved.
TEST_F(LocalModeLoginViewModelTest, AFailedNetworkQueryStillSavesAndOpensHome) {
  device->script["network"] = {{std::nullopt, std::nullopt}};
  fillForm();
  vm->tapLoginBtn();
  scheduler.advance(0);
  EXPECT_TRUE(shell.contains("openHomeWindow"));
  EXPECT_TRUE(DRVUserDefault::getIsAutoLogin());
  // An optional holding an empty text, not nullopt: a comparison with nullopt would fail here.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->ipv6(), QString());
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->ipv6_2(), QString());
}

TEST_F(LocalModeLoginViewModelTest, NetworkInformationGivesTheIpv6Addresses) {
  struct Case {
    const char *reply;
    std::optional<QString> ipv6, ipv6_2;
  };
  // The first list entry replaces IPV6Address and the second fills ipv6_2. A missing value gives
  // an empty text, while one of the wrong type gives nullopt: in [1, "fd00::3"] the number spoils
  // ipv6 but not ipv6_2. A list that is not an array counts as missing.
  const Case cases[] = {
      {R"({"IPV6Address":"fd00::1","IPV6AddrList":["fd00::2","fd00::3"]})", "fd00::2", "fd00::3"},
      {R"({"IPV6Address":"fd00::1"})", "fd00::1", ""},
      {R"({"IPV6Address":5})", std::nullopt, ""},
      {R"({"IPV6AddrList":["fd00::2"]})", "fd00::2", ""},
      {R"({"IPV6AddrList":[1, "fd00::3"]})", std::nullopt, "fd00::3"},
      {R"({"IPV6AddrList":"fd00::2"})", "", ""},
      {R"({})", "", ""},
  };
  for (const auto &c : cases) {
    UserInfo r;
    LocalModeLoginViewModel::applyNetworkInfo(r, QJsonValue(json(c.reply)));
    EXPECT_EQ(r.ipv6(), c.ipv6) << c.reply;
    EXPECT_EQ(r.ipv6_2(), c.ipv6_2) << c.reply;
  }
}

TEST_F(LocalModeLoginViewModelTest, TheUserIdIsTheDeviceUserNamesLeadingNumber) {
  // Reading stops at the first character that is no digit, so "12abc" gives 12; leading space and
  // a sign are accepted, and a name without a number gives 0. 99999999999 is too large and is
  // capped at 2147483647, the largest signed 32-bit value.
  const std::pair<std::optional<QString>, qint64> cases[] = {
      {"1001", 1001},   {"admin", 0}, {"12abc", 12}, {" -5", -5}, {"99999999999", 2147483647},
      {std::nullopt, 0}};
  for (const auto &[name, id] : cases)
    EXPECT_EQ(LocalModeLoginViewModel::userIdFromName(name), id) << name.value_or("nothing").toStdString();
  device->script["login"] = {{json(R"({"user":{"username":"admin"},"access_token":"AT"})"), {}}};
  fillForm();
  vm->tapLoginBtn();
  // Checked without advancing the scheduler, because the record is written during the tap, before
  // the home window is due.
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->userId(), 0);
  EXPECT_EQ(DRVGlobalInfo::getGlobalUserInfo()->uid(), QStringLiteral("0"));
}

TEST_F(LocalModeLoginViewModelTest, AutomaticSignInFillsTheFormFromTheStoredSession) {
  // A first complete sign-in, needed only to leave a stored session behind.
  fillForm(QStringLiteral("10.0.0.2:8080"));
  vm->tapLoginBtn();
  scheduler.advance(0);
  ASSERT_TRUE(DRVUserDefault::getIsAutoLogin());

  // The next start: a fresh sheet in automatic mode.
  DRVGlobalInfo::reset();
  device->calls.clear();
  vm = makeVm();
  QStringList formChanges;
  // Notes the address at the moment of the signal, so the check proves both that it fires once and
  // that the form is already filled by then.
  QObject::connect(vm.get(), &LocalModeLoginViewModel::formChanged, [&] { formChanges << vm->address(); });
  // Set before viewDidLoad, which is where the stored session is read and the sign-in started.
  vm->setIsAuto(true);
  vm->viewDidLoad();
  EXPECT_EQ(formChanges, QStringList{"10.0.0.2:8080"});
  EXPECT_EQ(vm->address(), QStringLiteral("10.0.0.2:8080"));
  EXPECT_EQ(vm->userName(), QStringLiteral("admin"));
  EXPECT_EQ(vm->password(), QStringLiteral("pass-1"));
  ASSERT_FALSE(device->calls.isEmpty());
  EXPECT_EQ(device->calls.first(), QStringLiteral("login http://10.0.0.2:8080 admin pass-1"))
      << "signed in without a click";
}

// Any sign-out (both roads end automatic sign-in and delete the keychain
// items), even with another account's session stored since: the sheet
// opened by hand shows the last local address and user name (kept in the
// settings store, never with the password), and no password; nothing is
// sent before the click.
TEST_F(LocalModeLoginViewModelTest, AfterASignOutTheSheetKeepsTheLastAddressAndUserNameButNoPassword) {
  fillForm(QStringLiteral("10.0.0.2:8080"));
  vm->tapLoginBtn();
  scheduler.advance(0);
  // These two calls stand in for a sign-out: the first ends automatic sign-in, the second removes
  // the stored secrets.
  DRVUserDefault::setIsAutoLogin(false);
  DRVUserDefault::clearLastUserSecrets();
  UserInfo account;
  account.setBaseUrl(QStringLiteral("http://10.9.9.9"));
  account.setNickname(QStringLiteral("someone"));
  account.setLoginMode(0);
  // Overwrites the last stored session with a record of login mode 0, where a local sign-in writes
  // 1. The address expected below can therefore come only from the separate local memory.
  DRVUserDefault::setLastUserInfo(account);
  DRVGlobalInfo::reset();
  device->calls.clear();

  vm = makeVm();
  int formChanges = 0;
  // Set up before viewDidLoad, or the signal sent from there would be missed.
  QObject::connect(vm.get(), &LocalModeLoginViewModel::formChanged, [&] { ++formChanges; });
  vm->viewDidLoad();
  EXPECT_EQ(formChanges, 1);
  EXPECT_EQ(vm->address(), QStringLiteral("10.0.0.2:8080"));
  EXPECT_EQ(vm->userName(), QStringLiteral("admin"));
  EXPECT_EQ(vm->password(), QString());
  EXPECT_TRUE(device->calls.isEmpty()) << "no sign-in without a click";
  QFile file(sandbox.settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("pass-1")) << "the password is never kept with them";

  // A failed sign-in remembers nothing: the last one that worked stays.
  device->script["login"] = {{std::nullopt, QStringLiteral("密码错误")}};
  vm->setAddress(QStringLiteral("10.0.0.3"));
  vm->setUserName(QStringLiteral("guest"));
  vm->setPassword(QStringLiteral("wrong"));
  vm->tapLoginBtn();
  // A new model over the same memory, so the form shows what was remembered rather than what was
  // just typed.
  vm = makeVm();
  vm->viewDidLoad();
  EXPECT_EQ(vm->address(), QStringLiteral("10.0.0.2:8080"));
  EXPECT_EQ(vm->userName(), QStringLiteral("admin"));
}

TEST_F(LocalModeLoginViewModelTest, ADeviceFromTheSearchNeverGetsTheStoredPassword) {
  fillForm(QStringLiteral("10.0.0.2"));
  vm->tapLoginBtn();
  scheduler.advance(0);
  // From here the device refuses the login, so the automatic attempt below ends and leaves the
  // filled form to work with.
  device->script["login"] = {{std::nullopt, QStringLiteral("密码错误")}};
  vm = makeVm();
  vm->setIsAuto(true);
  vm->viewDidLoad();
  ASSERT_EQ(vm->password(), QStringLiteral("pass-1"));
  vm->chooseSearchedAddress(QStringLiteral("10.0.0.2"));
  EXPECT_EQ(vm->password(), QStringLiteral("pass-1")) << "the stored device keeps its password";
  // The address differs from the stored device's, so the password that came from storage is
  // cleared before it could be sent there.
  vm->chooseSearchedAddress(QStringLiteral("10.0.0.66"));
  EXPECT_EQ(vm->address(), QStringLiteral("10.0.0.66"));
  EXPECT_EQ(vm->password(), QString()) << "another device must be typed for";
  // Replaces the stored password with a typed one. Choosing another address now leaves it alone,
  // as only a password taken from storage is tied to its device.
  vm->setPassword(QStringLiteral("typed"));
  vm->chooseSearchedAddress(QStringLiteral("10.0.0.67"));
  EXPECT_EQ(vm->password(), QStringLiteral("typed")) << "a typed password stays";
}

TEST_F(LocalModeLoginViewModelTest, CancelStopsTheRunningChain) {
  // Login is answered but the status reply is withheld, so the chain stands still in the middle.
  device->held = "status";
  fillForm();
  vm->tapLoginBtn();
  // The second tap falls into a running chain and has to be ignored; the login count below shows
  // it.
  vm->tapLoginBtn();
  EXPECT_EQ(device->calls.filter("login").size(), 1) << "one chain at a time";
  vm->tapCancel();
  EXPECT_EQ(shell, QStringList{"closeSheet"});
  EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));
  ASSERT_TRUE(device->heldDone);
  // A good answer after the cancel: without the cancel it would lead straight to the system
  // request.
  device->heldDone(json(R"({"state":1})"), std::nullopt);
  scheduler.advance(10);
  EXPECT_EQ(device->calls.filter("system").size(), 0);
  EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
}

// A sign-out while the chain waits for a reply that writes the session: the
// reply puts no password or token back (neither into the current record nor
// into the keychain), the chain goes no further and the button works again.
TEST_F(LocalModeLoginViewModelTest, AReplyLandingAfterASignOutWritesNothing) {
  for (const std::string step : {"login", "device", "network"}) {
    SCOPED_TRACE(step);
    device->held = step;
    // The device is shared by the three rounds, so an old completion is dropped; otherwise the
    // assertion below could pass on the previous round's.
    device->heldDone = nullptr;
    shell.clear();
    vm = makeVm();
    fillForm();
    vm->tapLoginBtn();
    ASSERT_TRUE(device->heldDone);
    // Comes after the request and before its reply. In the device and network rounds the login
    // reply has already written password and token, so the sign-out removes them and the late
    // reply must not bring them back.
    testkit::SessionSandbox::signOut();
    // Holding a step does not use up its queue, so the front is still the normal successful reply.
    const Reply reply = device->script[step].front();
    device->heldDone(reply.first, reply.second);
    scheduler.advance(0);
    // In the network round this also shows that the device session is not started before the
    // network reply.
    EXPECT_EQ(shell, QStringList()) << "no device session, no home window";
    EXPECT_EQ(vm->loginTitle(), QStringLiteral("登录"));
    const auto current = DRVGlobalInfo::getGlobalUserInfo();
    // A current record still exists after the sign-out; what has to be gone is the password and
    // token in it.
    ASSERT_TRUE(current);
    EXPECT_EQ(current->marvekUserMM(), std::nullopt);
    EXPECT_EQ(current->access_token(), std::nullopt);
    const auto stored = DRVUserDefault::getLastUserInfo();
    // Either outcome is accepted: no stored record at all, or one without a password.
    EXPECT_TRUE(!stored || !stored->marvekUserMM()) << "no password in the keychain";
    EXPECT_FALSE(DRVUserDefault::getIsAutoLogin());
  }
}

}  // namespace
