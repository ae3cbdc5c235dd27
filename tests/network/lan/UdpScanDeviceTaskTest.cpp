// LAN discovery against a responder on 127.0.0.1 (the scan's address and
// port point there), with the 10 s time-out on a hand-stepped timer.
#include "network/lan/UdpScanDeviceTask.h"

#include "fakes/EventLoop.h"
#include "fakes/LogCapture.h"
#include "fakes/SessionSandbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <thread>

namespace {

// The task owns its timer through a unique_ptr, so what the timer was told is kept in a shared
// State that the test can still reach and fire.
class FakeScanTimer : public UdpScanDeviceTask::Timer {
 public:
  struct State {
    // Empty means that no time-out is pending.
    std::function<void()> fire;
    std::chrono::milliseconds interval{0};
    int starts = 0;
  };
  explicit FakeScanTimer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
    m_state->fire = std::move(fire);
    m_state->interval = interval;
    ++m_state->starts;
  }
  // Dropping the callback is what makes fireTimeout() report a time-out that was already stopped.
  void stop() override { m_state->fire = {}; }

 private:
  std::shared_ptr<State> m_state;
};

// Answers every probe it receives with the datagrams queued for that probe.
class Responder {
 public:
  // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
  // slot runs on the test's own thread, hence only while the event loop is being turned, as in
  // waitUntil().
  Responder() {
    EXPECT_TRUE(m_socket.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
      // Reads until nothing is left: Qt may not signal again for datagrams that stay unread.
      while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        probes << d.data();
        senderPort = d.senderPort();
        // A probe without an entry in the map gets an empty list, which makes the responder
        // silent. The lookup happens on arrival, so a test can change the answers between two
        // scans.
        for (const QByteArray &answer : answers.value(d.data())) m_socket.writeDatagram(d.makeReply(answer));
      }
    });
  }
  quint16 port() const { return m_socket.localPort(); }
  // Sends without having been probed, from the same socket, which lets a test reach the port of a
  // scan that has been replaced.
  void sendTo(quint16 port, const QByteArray &data) {
    m_socket.writeDatagram(data, QHostAddress::LocalHost, port);
  }

  QMap<QByteArray, QList<QByteArray>> answers;
  QList<QByteArray> probes;
  quint16 senderPort = 0;

 private:
  // Declared last and so destroyed first: its slot uses the members above.
  QUdpSocket m_socket;
};

class UdpScanDeviceTaskTest : public ::testing::Test {
 protected:
  // Read when a task is made, so the responder has to be bound by then; as a fixture member it is.
  UdpScanDeviceTask::Options options() {
    UdpScanDeviceTask::Options o;
    o.target = QHostAddress::LocalHost;
    o.port = responder.port();
    return o;
  }
  std::unique_ptr<UdpScanDeviceTask> makeTask() {
    return std::make_unique<UdpScanDeviceTask>(options(), std::make_unique<FakeScanTimer>(timer));
  }
  // The callback is moved out before it is called. It can then run only once, and it may start or
  // stop the timer without destroying the function that is running. The assertion leaves just this
  // helper, not the test.
  void fireTimeout() {
    ASSERT_TRUE(timer->fire) << "no time-out pending";
    auto fire = std::exchange(timer->fire, {});
    fire();
  }

  testkit::SessionSandbox sandbox;
  Responder responder;
  std::shared_ptr<FakeScanTimer::State> timer = std::make_shared<FakeScanTimer::State>();
};

// The two optionals keep three results apart: devices or an empty list (records set), a failure
// (error set) and no call yet (neither).
struct Outcome {
  int calls = 0;
  std::optional<LanReply::Records> records;
  std::optional<QString> error;
};

// Writes through a reference, so the Outcome must still exist whenever the completion can run. The
// count exposes a second call, which would otherwise just overwrite the first.
LanDiscovery::Completion recordInto(Outcome &out) {
  return [&out](std::optional<LanReply::Records> records, std::optional<QString> error) {
    ++out.calls;
    out.records = std::move(records);
    out.error = std::move(error);
  };
}

// Five answers give two records and two drops. W47Q0001 is added by its text answer and renamed by
// its JSON answer, VQJ0002 is added, the X000 serial is refused, and "short answer" has only two
// fields.
TEST_F(UdpScanDeviceTaskTest, ProbesCollectAnswersAndEndAtTheTimeOut) {
  responder.answers["scan"] = {"aa:bb:cc:dd:ee:0f W47Q0001 ON", "11:22 X000 ON", "short answer"};
  responder.answers["jscan"] = {R"({"name":"Study","sn":"W47Q0001","mac":"aa:bb:cc:dd:ee:0f","state":"ON"})",
                                R"({"name":"Den","sn":"VQJ0002","mac":"01:02:03:04:05:06","model":"P7"})"};
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  EXPECT_EQ(timer->interval, std::chrono::milliseconds(10000));
  // Waits for the drops as well as the records, so that no answer is still under way when the
  // time-out is fired.
  ASSERT_TRUE(
      testkit::waitUntil([&] { return task->resultArray().size() == 2 && task->droppedCount() == 2; }));
  EXPECT_EQ(responder.probes, (QList<QByteArray>{"scan", "jscan"}));
  EXPECT_EQ(responder.senderPort, task->localPort()) << "both probes leave from the port the answers reach";
  EXPECT_EQ(out.calls, 0) << "nothing before the time-out";

  fireTimeout();
  ASSERT_EQ(out.calls, 1);
  EXPECT_FALSE(out.error);
  ASSERT_TRUE(out.records);
  ASSERT_EQ(out.records->size(), 2);
  // The record keeps its place from the text answer, which came first. The name was merged in from
  // the JSON answer, and the default model below is still that of the text form.
  EXPECT_EQ(out.records->at(0).value("name").toString(), QStringLiteral("Study"));
  EXPECT_EQ(out.records->at(0).value("mac").toString(), QStringLiteral("AA:BB:CC:DD:EE:0F"));
  EXPECT_EQ(out.records->at(0).value("ip").toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(out.records->at(0).value("model").toString(), LanReply::kDefaultModel);
  EXPECT_EQ(out.records->at(1).value("sn").toString(), QStringLiteral("VQJ0002"));
  // Den's answer has no state, so the key is absent, and a missing QVariant converts to false.
  EXPECT_FALSE(out.records->at(1).value("status").toBool());
  EXPECT_FALSE(task->isScanning()) << "the socket closes with the scan";
}

TEST_F(UdpScanDeviceTaskTest, NoAnswerGivesAnEmptyListAtTheTimeOut) {
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  // With both probes received, the empty result is due to a silent responder and not to probes
  // that were never sent.
  ASSERT_TRUE(testkit::waitUntil([&] { return responder.probes.size() == 2; }));
  fireTimeout();
  ASSERT_EQ(out.calls, 1);
  // Finding nothing counts as success: a list that is present but empty, and no error.
  ASSERT_TRUE(out.records);
  EXPECT_TRUE(out.records->isEmpty());
  EXPECT_FALSE(out.error);
}

TEST_F(UdpScanDeviceTaskTest, ARestartMidScanNeverCallsTheFirstCompletion) {
  responder.answers["scan"] = {"AA W47Q1 ON"};
  auto task = makeTask();
  Outcome first;
  Outcome second;
  task->startScanDeviceByUdp(recordInto(first));
  ASSERT_TRUE(testkit::waitUntil([&] { return task->resultArray().size() == 1; }));
  const quint16 firstPort = task->localPort();
  // Copied rather than moved, so the timer keeps its own callback until the restart replaces it.
  auto staleFire = timer->fire;  // the first scan's time-out, as if it fired late

  // The second scan gets a different serial, so each record shows which scan it belongs to. The
  // late answer sent below has a third one, W47Q3, which must not appear in the final list.
  responder.answers["scan"] = {"BB Y5HD2 ON"};
  task->startScanDeviceByUdp(recordInto(second));
  EXPECT_TRUE(task->resultArray().isEmpty()) << "a new scan starts from an empty list";
  responder.sendTo(firstPort, "CC W47Q3 ON");  // a late answer to the replaced socket
  ASSERT_TRUE(testkit::waitUntil([&] { return task->resultArray().size() == 1; }));
  staleFire();
  EXPECT_EQ(second.calls, 0) << "the replaced scan's time-out ends nothing";
  fireTimeout();
  // Gives a completion that was queued by mistake the chance to run before the counts are checked.
  testkit::spin(20);
  EXPECT_EQ(first.calls, 0);
  ASSERT_EQ(second.calls, 1);
  ASSERT_EQ(second.records->size(), 1);
  EXPECT_EQ(second.records->at(0).value("sn").toString(), QStringLiteral("Y5HD2"));
}

TEST_F(UdpScanDeviceTaskTest, ASendFailureEndsTheScanWithTheError) {
  UdpScanDeviceTask::Options o = options();
  o.target = QHostAddress(QStringLiteral("0.0.0.0"));
  o.port = 0;  // refused by the socket
  UdpScanDeviceTask task(o, std::make_unique<FakeScanTimer>(timer));
  Outcome out;
  task.startScanDeviceByUdp(recordInto(out));
  EXPECT_EQ(out.calls, 0) << "never inside the start call";
  // The failure arrives through the event loop, so the code that starts a scan can finish its own
  // setup before its completion runs.
  ASSERT_TRUE(testkit::waitUntil([&] { return out.calls == 1; }));
  EXPECT_FALSE(out.records);
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.error->isEmpty());
  EXPECT_FALSE(task.isScanning());
  // Two probes could each report a failure. Turning the loop a little longer shows that the
  // completion runs just once.
  testkit::spin(20);
  EXPECT_EQ(out.calls, 1);
}

TEST_F(UdpScanDeviceTaskTest, OversizedAndUnreadableAnswersAreDropped) {
  // The first answer is over the length limit and the second is not valid UTF-8. The good answer
  // comes last, so its arrival shows that reading went on after both drops.
  responder.answers["scan"] = {QByteArray(LanReply::kMaxDatagramBytes + 100, 'A'),
                               QByteArray("AA W47Q\xfe ON"), "AA W47Q9 ON"};
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  ASSERT_TRUE(
      testkit::waitUntil([&] { return task->resultArray().size() == 1 && task->droppedCount() == 2; }));
  fireTimeout();
  ASSERT_EQ(out.records->size(), 1);
  EXPECT_EQ(out.records->at(0).value("sn").toString(), QStringLiteral("W47Q9"));
}

TEST_F(UdpScanDeviceTaskTest, AFloodOfAnswersIsBoundedInTheListAndTheLog) {
  testkit::LogCapture log;
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  // No answers are queued for the probes, so the flood below is all the task has to count.
  ASSERT_TRUE(testkit::waitUntil([&] { return responder.probes.size() == 2; }));
  // Each serial is different, so exactly 100 answers must end as dropped.
  const int flood = LanReply::kMaxRecords + 100;
  // In batches the socket buffer holds, so that no datagram is lost on the way.
  for (int sent = 0; sent < flood;) {
    // The inner loop moves sent on by 32, or by what remains in the last batch. The outer loop
    // then waits until the task has handled exactly that many, so the socket buffer is empty again
    // before the next batch.
    for (const int end = qMin(sent + 32, flood); sent < end; ++sent)
      responder.sendTo(task->localPort(), "AA W47Q" + QByteArray::number(sent) + " ON\x01");
    ASSERT_TRUE(
        testkit::waitUntil([&] { return task->resultArray().size() + task->droppedCount() == sent; }));
  }
  EXPECT_EQ(task->resultArray().size(), LanReply::kMaxRecords);
  // Logging stops at a fixed number of answers even while the list is still growing, so the sender
  // cannot decide how large the log gets.
  EXPECT_EQ(log.lines().filter(QStringLiteral("msg: ")).size(), UdpScanDeviceTask::kMaxLoggedAnswers);
  // Every line an answer writes counts: the scan writes its start and the
  // lines of the answers it logs, nothing for the others.
  EXPECT_EQ(log.lines().size(), 1 + 2 * UdpScanDeviceTask::kMaxLoggedAnswers) << log.all().toStdString();
  EXPECT_TRUE(log.all().contains(QStringLiteral("ON\\x01"))) << "control characters are escaped in the log";
  fireTimeout();
  EXPECT_EQ(out.records->size(), LanReply::kMaxRecords);
}

// Options are read from the settings anew on each call. Missing and unusable values both give the
// defaults, the broadcast address and port 7979.
TEST_F(UdpScanDeviceTaskTest, AddressAndPortComeFromTheSettings) {
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QHostAddress::Broadcast));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 7979);
  DRVUserDefault::setValue(UdpScanDeviceTask::kAddressKey, QStringLiteral("127.0.0.9"));
  DRVUserDefault::setValue(UdpScanDeviceTask::kPortKey, 17979);
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QStringLiteral("127.0.0.9")));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 17979);
  DRVUserDefault::setValue(UdpScanDeviceTask::kAddressKey, QStringLiteral("not an address"));
  // Above 65535, the highest port. Cut down to 16 bits it would become 4464, so the range has to
  // be checked before the value is narrowed.
  DRVUserDefault::setValue(UdpScanDeviceTask::kPortKey, 70000);
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QHostAddress::Broadcast));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 7979);
}

// The scan's time-out on a real timer of the event loop, its interval scaled
// down so the test need not wait 10 s.
class ScaledScanTimer : public UdpScanDeviceTask::Timer {
 public:
  explicit ScaledScanTimer(int divisor) : m_divisor(divisor) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      // Emptied before the call, so the callback may start the timer again without destroying
      // itself while it runs.
      if (auto fire = std::exchange(m_fire, {})) fire();
    });
  }
  void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
    m_fire = std::move(fire);
    // With the divisor 50 used below, the scan's 10000 ms become 200 ms.
    m_timer.start(interval / m_divisor);
  }
  void stop() override {
    m_timer.stop();
    // The callback goes as well as the timer, so nothing it captured is kept after the scan has
    // ended.
    m_fire = {};
  }

 private:
  int m_divisor;
  QTimer m_timer;
  std::function<void()> m_fire;
};

// Answers as fast as loopback takes them, from several threads in batches,
// so the scan's socket never runs dry; until told to stop or for at most 30 s.
class Flood {
 public:
  static constexpr int kThreads = 4;
  static constexpr int kBatch = 64;

  // The threads start in the body, when all the atomics they use have been initialised.
  explicit Flood(quint16 port) {
    for (int t = 0; t < kThreads; ++t) {
      // The thread number t is captured by value because the loop changes it while the threads are
      // starting.
      m_threads.emplace_back([this, port, t] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // The message headers point into these arrays, so the arrays stay alive and unchanged for
        // as long as the thread sends.
        std::vector<QByteArray> answers;
        std::vector<iovec> parts(kBatch);
        std::vector<mmsghdr> batch(kBatch);
        // Each thread has its own range of 64 serials: thread 0 sends 0 to 63, thread 1 sends 64
        // to 127. The whole flood thus repeats 256 devices.
        for (int i = 0; i < kBatch; ++i)
          answers.push_back("AA W47Q" + QByteArray::number(t * kBatch + i) + " ON");
        for (int i = 0; i < kBatch; ++i) {
          parts[i] = {answers[i].data(), size_t(answers[i].size())};
          batch[i] = {};
          batch[i].msg_hdr.msg_name = &to;
          batch[i].msg_hdr.msg_namelen = sizeof to;
          batch[i].msg_hdr.msg_iov = &parts[i];
          batch[i].msg_hdr.msg_iovlen = 1;
        }
        // A limit of its own, so that the flood ends even if the test's thread is held and never
        // gets to stop it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
          // Hands up to 64 datagrams to the kernel in one call and returns how many it took. An
          // error is not counted and the loop tries again.
          const int n = ::sendmmsg(fd, batch.data(), kBatch, 0);
          if (n > 0) sent += n;
        }
        ::close(fd);
        // The counter starts at the number of threads and only goes down, so exactly one thread,
        // the last to finish, reaches 0 and clears the flag.
        if (--m_live == 0) running = false;
      });
    }
  }
  // Joining here means that no thread still uses the members when they are destroyed.
  ~Flood() {
    m_stop = true;
    for (std::thread &t : m_threads) t.join();
  }
  std::atomic<bool> running{true};
  // Counts what the kernel took from the senders, not what the scan received: datagrams that
  // overflow its buffer are lost.
  std::atomic<qint64> sent{0};

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_live{kThreads};
  std::vector<std::thread> m_threads;
};

// A flood of answers never holds the GUI thread: a call queued to it in the
// middle of the flood runs, and the scan ends at its time-out, both while the
// flood goes on. Once with the time-out on the hand-stepped timer, fired by
// that queued call; once on a real timer of the event loop.
TEST_F(UdpScanDeviceTaskTest, AFloodNeverHoldsTheEventLoopAndTheScanEndsOnTime) {
  for (const bool realTimer : {false, true}) {
    SCOPED_TRACE(realTimer ? "real timer" : "hand-stepped timer");
    testkit::LogCapture log;
    auto task = realTimer
                    ? std::make_unique<UdpScanDeviceTask>(options(), std::make_unique<ScaledScanTimer>(50))
                    : makeTask();
    // Empty until the scan has started, because the flood needs the port of the scan's socket. The
    // completion checks for that before it reads the flag.
    std::unique_ptr<Flood> flood;
    int calls = 0;
    bool floodWhenEnded = false;
    task->startScanDeviceByUdp([&](std::optional<LanReply::Records>, std::optional<QString>) {
      ++calls;
      floodWhenEnded = flood && flood->running;
    });
    flood = std::make_unique<Flood>(task->localPort());

    // In the middle of the flood, a call queued to the GUI thread.
    QObject context;
    // Plain bools are enough: the completion and the queued call both run on the test's thread,
    // and the poster thread only reads the flood's atomics and posts.
    bool queuedRan = false, floodWhenQueuedRan = false, endedBeforeQueuedRan = false;
    // Waits for 20000 datagrams so that the call is queued in the middle of the flood; the second
    // condition keeps the thread from waiting for ever should the flood end early.
    std::thread poster([&] {
      while (flood->sent < 20000 && flood->running) std::this_thread::yield();
      QMetaObject::invokeMethod(
          &context,
          [&] {
            queuedRan = true;
            floodWhenQueuedRan = flood->running;
            endedBeforeQueuedRan = calls > 0;
            // In the hand-stepped pass the scan can end only from here, so its end also depends on
            // the event loop getting a turn during the flood.
            if (!realTimer) fireTimeout();  // the 10 s have passed
          },
          Qt::QueuedConnection);
    });
    // 60 s is longer than the flood's own limit of 30 s. If the event loop were held until the
    // flood ended, the wait would still succeed and the flags below would tell what went wrong.
    EXPECT_TRUE(testkit::waitUntil([&] { return calls > 0 && queuedRan; }, 60000));
    // The thread uses locals of this pass by reference, so it must be finished before they go out
    // of scope.
    poster.join();
    EXPECT_TRUE(queuedRan);
    EXPECT_TRUE(floodWhenQueuedRan) << "the queued call waited for the flood to end";
    // Not checked with the real timer: its 200 ms may be over before the 20000th datagram is sent,
    // and the scan then rightly ends first.
    if (!realTimer) EXPECT_FALSE(endedBeforeQueuedRan);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(floodWhenEnded) << "the scan ended only after the flood";
    EXPECT_GT(flood->sent, 20000);
    EXPECT_LE(log.lines().size(), 1 + 2 * UdpScanDeviceTask::kMaxLoggedAnswers);
    // Stops and joins the senders before the scan's socket is closed with the task and before the
    // next pass starts its own flood.
    flood.reset();
  }
}

// Answers that are already waiting are read a bounded batch per turn of the
// event loop: a call queued while the first of them is handled runs before
// the rest are read.
TEST_F(UdpScanDeviceTaskTest, WaitingAnswersAreReadABatchPerTurn) {
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  ASSERT_TRUE(testkit::waitUntil([&] { return responder.probes.size() == 2; }));
  constexpr int kWaiting = 100;  // far fewer than the socket's buffer holds
  // The event loop does not turn during these sends, so all 100 answers are waiting in the socket
  // before the first one is read.
  for (int i = 0; i < kWaiting; ++i)
    responder.sendTo(task->localPort(), "AA W47Q" + QByteArray::number(i) + " ON");
  // Each serial differs, so every answer ends either as a record or as a drop and the sum counts
  // the answers read.
  const auto handled = [&] { return task->resultArray().size() + task->droppedCount(); };
  QObject context;
  // Stays -1 if the queued call never runs, which the lower bound below turns into a failure.
  qsizetype handledWhenQueuedRan = -1;
  bool queued = false;
  // The log serves as a hook into the scan: the first "msg: " line is written while an answer is
  // being handled, which is the moment to queue the call. The flag makes sure that only one is
  // queued.
  LogHelpers::setSink([&](const QString &line) {
    if (queued || !line.startsWith(QLatin1String("msg: "))) return;
    queued = true;
    // Queued, so it cannot run inside the read that is under way. It runs when the event loop gets
    // control back, and what it counts is the size of the first batch.
    QMetaObject::invokeMethod(
        &context, [&] { handledWhenQueuedRan = handled(); }, Qt::QueuedConnection);
  });
  EXPECT_TRUE(testkit::waitUntil([&] { return handled() == kWaiting; }));
  // The sink refers to locals of this test, so it has to go before they do.
  LogHelpers::resetSink();
  EXPECT_GE(handledWhenQueuedRan, 1);
  EXPECT_LE(handledWhenQueuedRan, UdpScanDeviceTask::kMaxDatagramsPerTurn)
      << "the queued call waited until every answer was read";
  fireTimeout();
  // No datagram arrived after the first batch, so the full count shows that the scan came back for
  // the rest by itself.
  EXPECT_EQ(out.records->size(), kWaiting);
}

}  // namespace
