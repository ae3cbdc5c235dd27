// LAN discovery against a responder on 127.0.0.1 (the scan's address and
// port point there), with the 10 s time-out on a hand-stepped timer.
#include "network/lan/UdpScanDeviceTask.h"

#include "fakes/EventLoop.h"
#include "fakes/LogCapture.h"
#include "fakes/SessionSandbox.h"

#include <gtest/gtest.h>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

class FakeScanTimer : public UdpScanDeviceTask::Timer {
 public:
  struct State {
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
  void stop() override { m_state->fire = {}; }

 private:
  std::shared_ptr<State> m_state;
};

// Answers every probe it receives with the datagrams queued for that probe.
class Responder {
 public:
  Responder() {
    EXPECT_TRUE(m_socket.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
      while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        probes << d.data();
        senderPort = d.senderPort();
        for (const QByteArray &answer : answers.value(d.data())) m_socket.writeDatagram(d.makeReply(answer));
      }
    });
  }
  quint16 port() const { return m_socket.localPort(); }
  void sendTo(quint16 port, const QByteArray &data) {
    m_socket.writeDatagram(data, QHostAddress::LocalHost, port);
  }

  QMap<QByteArray, QList<QByteArray>> answers;
  QList<QByteArray> probes;
  quint16 senderPort = 0;

 private:
  QUdpSocket m_socket;
};

class UdpScanDeviceTaskTest : public ::testing::Test {
 protected:
  UdpScanDeviceTask::Options options() {
    UdpScanDeviceTask::Options o;
    o.target = QHostAddress::LocalHost;
    o.port = responder.port();
    return o;
  }
  std::unique_ptr<UdpScanDeviceTask> makeTask() {
    return std::make_unique<UdpScanDeviceTask>(options(), std::make_unique<FakeScanTimer>(timer));
  }
  void fireTimeout() {
    ASSERT_TRUE(timer->fire) << "no time-out pending";
    auto fire = std::exchange(timer->fire, {});
    fire();
  }

  testkit::SessionSandbox sandbox;
  Responder responder;
  std::shared_ptr<FakeScanTimer::State> timer = std::make_shared<FakeScanTimer::State>();
};

struct Outcome {
  int calls = 0;
  std::optional<LanReply::Records> records;
  std::optional<QString> error;
};

LanDiscovery::Completion recordInto(Outcome &out) {
  return [&out](std::optional<LanReply::Records> records, std::optional<QString> error) {
    ++out.calls;
    out.records = std::move(records);
    out.error = std::move(error);
  };
}

TEST_F(UdpScanDeviceTaskTest, ProbesCollectAnswersAndEndAtTheTimeOut) {
  responder.answers["scan"] = {"aa:bb:cc:dd:ee:0f W47Q0001 ON", "11:22 X000 ON", "short answer"};
  responder.answers["jscan"] = {R"({"name":"Study","sn":"W47Q0001","mac":"aa:bb:cc:dd:ee:0f","state":"ON"})",
                                R"({"name":"Den","sn":"VQJ0002","mac":"01:02:03:04:05:06","model":"P7"})"};
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  EXPECT_EQ(timer->interval, std::chrono::milliseconds(10000));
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
  EXPECT_EQ(out.records->at(0).value("name").toString(), QStringLiteral("Study"));
  EXPECT_EQ(out.records->at(0).value("mac").toString(), QStringLiteral("AA:BB:CC:DD:EE:0F"));
  EXPECT_EQ(out.records->at(0).value("ip").toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(out.records->at(0).value("model").toString(), LanReply::kDefaultModel);
  EXPECT_EQ(out.records->at(1).value("sn").toString(), QStringLiteral("VQJ0002"));
  EXPECT_FALSE(out.records->at(1).value("status").toBool());
  EXPECT_FALSE(task->isScanning()) << "the socket closes with the scan";
}

TEST_F(UdpScanDeviceTaskTest, NoAnswerGivesAnEmptyListAtTheTimeOut) {
  auto task = makeTask();
  Outcome out;
  task->startScanDeviceByUdp(recordInto(out));
  ASSERT_TRUE(testkit::waitUntil([&] { return responder.probes.size() == 2; }));
  fireTimeout();
  ASSERT_EQ(out.calls, 1);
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
  auto staleFire = timer->fire;  // the first scan's time-out, as if it fired late

  responder.answers["scan"] = {"BB Y5HD2 ON"};
  task->startScanDeviceByUdp(recordInto(second));
  EXPECT_TRUE(task->resultArray().isEmpty()) << "a new scan starts from an empty list";
  responder.sendTo(firstPort, "CC W47Q3 ON");  // a late answer to the replaced socket
  ASSERT_TRUE(testkit::waitUntil([&] { return task->resultArray().size() == 1; }));
  staleFire();
  EXPECT_EQ(second.calls, 0) << "the replaced scan's time-out ends nothing";
  fireTimeout();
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
  ASSERT_TRUE(testkit::waitUntil([&] { return out.calls == 1; }));
  EXPECT_FALSE(out.records);
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.error->isEmpty());
  EXPECT_FALSE(task.isScanning());
  testkit::spin(20);
  EXPECT_EQ(out.calls, 1);
}

TEST_F(UdpScanDeviceTaskTest, OversizedAndUnreadableAnswersAreDropped) {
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
  ASSERT_TRUE(testkit::waitUntil([&] { return responder.probes.size() == 2; }));
  const int flood = LanReply::kMaxRecords + 100;
  // In batches the socket buffer holds, so that no datagram is lost on the way.
  for (int sent = 0; sent < flood;) {
    for (const int end = qMin(sent + 32, flood); sent < end; ++sent)
      responder.sendTo(task->localPort(), "AA W47Q" + QByteArray::number(sent) + " ON\x01");
    ASSERT_TRUE(
        testkit::waitUntil([&] { return task->resultArray().size() + task->droppedCount() == sent; }));
  }
  EXPECT_EQ(task->resultArray().size(), LanReply::kMaxRecords);
  EXPECT_EQ(log.lines().filter(QStringLiteral("msg: ")).size(), UdpScanDeviceTask::kMaxLoggedAnswers);
  EXPECT_TRUE(log.all().contains(QStringLiteral("ON\\x01"))) << "control characters are escaped in the log";
  fireTimeout();
  EXPECT_EQ(out.records->size(), LanReply::kMaxRecords);
}

TEST_F(UdpScanDeviceTaskTest, AddressAndPortComeFromTheSettings) {
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QHostAddress::Broadcast));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 7979);
  DRVUserDefault::setValue(UdpScanDeviceTask::kAddressKey, QStringLiteral("127.0.0.9"));
  DRVUserDefault::setValue(UdpScanDeviceTask::kPortKey, 17979);
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QStringLiteral("127.0.0.9")));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 17979);
  DRVUserDefault::setValue(UdpScanDeviceTask::kAddressKey, QStringLiteral("not an address"));
  DRVUserDefault::setValue(UdpScanDeviceTask::kPortKey, 70000);
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().target, QHostAddress(QHostAddress::Broadcast));
  EXPECT_EQ(UdpScanDeviceTask::Options::fromSettings().port, 7979);
}

}  // namespace
