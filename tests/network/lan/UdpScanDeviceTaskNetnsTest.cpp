// A real broadcast to 255.255.255.255:7979 on a LAN of network namespaces
// made for the test: the client scans from h1, devices answer from h2 and h3.
// Nothing is sent in the test's own namespace.
#include "network/lan/UdpScanDeviceTask.h"

#include "NetnsTopology.h"
#include "fakes/EventLoop.h"
#include "fakes/SessionSandbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace {

// A device's discovery answerer: on port 7979 of its namespace, answers
// "scan" in the text form and "jscan" in the JSON form.
class DeviceResponder {
 public:
  // The thread uses host by reference, so the host must outlive this object. The constructor
  // returns only once run() has tried to bind: a probe sent earlier would reach a closed port and
  // be lost.
  DeviceResponder(const pgharness::NetnsHost &host, std::string text, std::string json)
      : m_text(std::move(text)), m_json(std::move(json)) {
    // Started in the body, not in the initializer list, because run() uses the flags, the mutex
    // and the list, which are declared after m_thread and must exist first.
    m_thread = std::thread([this, &host] { run(host); });
    while (!m_ready.load()) std::this_thread::yield();
  }
  // The thread sees the flag after at most one poll of 50 ms. Without the join, destroying a
  // running std::thread would end the program.
  ~DeviceResponder() {
    m_stop = true;
    m_thread.join();
  }
  // Returns a copy made under the lock, as the thread may be appending at the same time.
  std::vector<std::string> probes() {
    std::lock_guard lock(m_mutex);
    return m_probes;
  }

 private:
  void run(const pgharness::NetnsHost &host) {
    // On Linux the network namespace belongs to the thread, and a socket stays in the one it was
    // made in. Entering here leaves the test's own thread where it is.
    pgharness::NetnsHost::Enter inside(host);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7979);
    // The wildcard address is needed: a socket bound to the host's own address would not receive
    // the broadcast.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // Set after a failed bind too, or the constructor would wait for ever. The loop is then
    // skipped, no answer comes and the test's wait reports it.
    m_ready = true;
    while (bound && !m_stop) {
      pollfd p{fd, POLLIN, 0};
      // The short time-out lets the loop look at m_stop again even when no probe arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
      if (n <= 0) continue;
      const std::string probe(buf, static_cast<size_t>(n));
      {
        std::lock_guard lock(m_mutex);
        // Recorded before the answer is sent, so a probe whose answer has reached the client is
        // already in the list.
        m_probes.push_back(probe);
      }
      // Any probe other than "scan" gets the JSON answer. It goes straight back to the address and
      // port the probe came from, not to the broadcast address.
      const std::string &answer = probe == "scan" ? m_text : m_json;
      ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
    if (fd >= 0) ::close(fd);
  }

  std::string m_text;
  std::string m_json;
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_probes;
};

TEST(UdpScanDeviceTaskNetnsTest, FindsTheDevicesOfTheLanByBroadcast) {
  // Fails rather than skips, so a run without root cannot look like a pass.
  if (::geteuid() != 0) FAIL() << "network namespaces need root";
  testkit::SessionSandbox sandbox;
  auto lan = pgharness::makeLan(3);
  pgharness::NetnsHost &client = lan->host("h1");
  // The limited broadcast leaves through the default route's interface.
  client.ip("route add default dev eth0");
  DeviceResponder study(lan->host("h2"), "aa:bb:cc:dd:ee:0f W47Q0001 ON",
                        R"({"name":"Study","sn":"W47Q0001","mac":"aa:bb:cc:dd:ee:0f","state":"ON"})");
  DeviceResponder den(lan->host("h3"), "01:02:03:04:05:06 VQJ0002 OFF P7", "not json, one field");

  // Never fires by itself: start() puts the callback into the test's variable and stop() empties
  // it. That variable is declared before the task, so it outlives the timer the task owns.
  struct FiringTimer : UdpScanDeviceTask::Timer {
    std::function<void()> *slot;
    explicit FiringTimer(std::function<void()> *s) : slot(s) {}
    void start(std::chrono::milliseconds, std::function<void()> fire) override { *slot = std::move(fire); }
    void stop() override { *slot = {}; }
  };
  std::function<void()> timeout;
  UdpScanDeviceTask task(UdpScanDeviceTask::Options{}, std::make_unique<FiringTimer>(&timeout));
  std::optional<LanReply::Records> found;
  int calls = 0;
  {
    // The socket is made inside h1 and stays there.
    pgharness::NetnsHost::Enter inside(client);
    task.startScanDeviceByUdp([&](std::optional<LanReply::Records> records, std::optional<QString> error) {
      ++calls;
      found = std::move(records);
      EXPECT_FALSE(error) << error->toStdString();
    });
  }
  // Two records and one drop are not enough to stop: Study's text answer may be in while its JSON
  // answer, which brings the name, is still on the way. A completion that has already run ends the
  // wait at once, so a send error shows in the next check and not after 10 s.
  const auto allAnswered = [&] {
    if (calls > 0) return true;
    if (task.resultArray().size() != 2 || task.droppedCount() != 1) return false;
    for (const auto &r : task.resultArray())
      if (r.value("name").toString() == QLatin1String("Study")) return true;
    return false;
  };
  ASSERT_TRUE(testkit::waitUntil(allAnswered, 10000));
  ASSERT_EQ(calls, 0) << "the probes were sent";
  ASSERT_TRUE(timeout);
  // Stands in for the 10 s passing; the completion must have run when this call returns.
  timeout();
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2);
  // Keyed by serial because the order in which two devices answer is not fixed.
  std::map<QString, LanReply::Record> bySn;
  for (const auto &r : *found) bySn[r.value("sn").toString()] = r;
  // The answers carry no address, so these values prove that the record takes it from the sender:
  // h2 here, h3 below.
  EXPECT_EQ(bySn["W47Q0001"].value("ip").toString(), QStringLiteral("10.77.0.12"));
  EXPECT_EQ(bySn["W47Q0001"].value("name").toString(), QStringLiteral("Study"));
  EXPECT_TRUE(bySn["W47Q0001"].value("status").toBool());
  EXPECT_EQ(bySn["VQJ0002"].value("ip").toString(), QStringLiteral("10.77.0.13"));
  EXPECT_EQ(bySn["VQJ0002"].value("model").toString(), QStringLiteral("P7"));
  EXPECT_FALSE(bySn["VQJ0002"].contains("name"));
  for (auto *device : {&study, &den}) {
    // Compares the whole list: each device must get each probe exactly once, the text probe first.
    const auto probes = device->probes();
    EXPECT_EQ(probes, (std::vector<std::string>{"scan", "jscan"}));
  }
}

}  // namespace
