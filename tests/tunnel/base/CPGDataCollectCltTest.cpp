// The data-collection client against a fake collection service on
// 127.0.0.1: slicing, checksums, acknowledgements, resends, replies out of
// order, time-outs, the request queue's limits and foreign datagrams.
#include "CPGDataCollectClt.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kOffset = 3;  // every scripted random value is 3 mod 8

// Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would run into the sign bit.
std::uint32_t be32(const std::uint8_t *p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void putBe32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}
// The service's side of the checksum, written from the datagram layout.
std::uint32_t sum(const Bytes &data, std::uint32_t sess) {
  // Takes every eighth byte from offset 3 and stops at sess modulo 1024 or at the end of the data.
  // With sess 1029 the limit is 5 and only byte 3 counts; 20 bytes under sess 1011 give bytes 3,
  // 11 and 19. Data of 3 bytes or fewer sums to 0.
  std::uint32_t h = 0;
  for (std::size_t k = kOffset; k < std::min<std::size_t>(sess % 1024, data.size()); k += 8)
    h = h * 31 + data[k];
  return h;
}

// index, count and mask come from the same four header bytes. A data datagram (kind 0) has its
// slice index and slice count in the first two; an acknowledgement (kind 1) uses all four as a
// mask in which bit i stands for slice i.
struct Datagram {
  unsigned action, kind, result;
  std::uint32_t sess;
  unsigned index, count;
  std::uint32_t mask, check;
  Bytes data;
};

// A UDP socket on 127.0.0.1 that plays the collection service.
class FakeService {
 public:
  FakeService() {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system pick a free one; getsockname then reads it
    // back.
    bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~FakeService() { close(m_fd); }
  std::uint16_t port() const { return m_port; }
  int fd() const { return m_fd; }

  // Everything that has arrived (the client sends before SecondProc returns).
  std::vector<Datagram> drain() {
    std::vector<Datagram> out;
    std::uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(m_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
      if (n < 0) break;
      // Answers go to whoever sent last, so a test must drain at least once before ack or
      // replySlice can reach the client.
      m_client = from;
      if (n < 24) continue;
      Datagram d{buf[0], buf[1],        buf[3],         be32(buf + 4),           buf[8],
                 buf[9], be32(buf + 8), be32(buf + 12), Bytes(buf + 24, buf + n)};
      out.push_back(d);
    }
    return out;
  }
  void ack(const Datagram &d, std::uint32_t mask) { send(header(d.action, 1, 0, d.sess, mask, 0), {}); }
  // Reply slice i of data cut in 1024-byte slices (count = number of slices).
  void replySlice(unsigned action, std::uint32_t sess, unsigned result, const Bytes &data, unsigned i,
                  bool corrupt = false) {
    // Rounds up: 3000 bytes make 3 slices, the last of 952. An empty reply has count 0, and the
    // clamps below let it still go out as slice 0 without data.
    unsigned count = unsigned((data.size() + 1023) / 1024);
    Bytes part(data.begin() + std::min<std::size_t>(i * 1024, data.size()),
               data.begin() + std::min<std::size_t>(i * 1024 + 1024, data.size()));
    std::uint32_t check = sum(part, sess) + (corrupt ? 1 : 0);
    // The index lands in byte 8 and the count in byte 9: index 2 with count 3 gives 0x02030000.
    Bytes h = header(action, 0, result, sess, std::uint32_t(i) << 24 | count << 16, check);
    send(h, part);
  }
  // The socket is a parameter so that a test can send a well-formed datagram from a port other
  // than the service's.
  void sendFrom(int fd, const Bytes &h) {
    sendto(fd, h.data(), h.size(), 0, reinterpret_cast<sockaddr *>(&m_client), sizeof m_client);
  }
  static Bytes header(unsigned action, unsigned kind, unsigned result, std::uint32_t sess,
                      std::uint32_t word8, std::uint32_t check) {
    Bytes h(24, 0);
    h[0] = std::uint8_t(action);
    h[1] = std::uint8_t(kind);
    h[3] = std::uint8_t(result);
    putBe32(&h[4], sess);
    putBe32(&h[8], word8);
    putBe32(&h[12], check);
    return h;
  }

 private:
  void send(Bytes h, const Bytes &data) {
    h.insert(h.end(), data.begin(), data.end());
    sendFrom(m_fd, h);
  }
  int m_fd;
  std::uint16_t m_port;
  sockaddr_in m_client{};
};

struct Recorder : IPGDataCollectProc {
  std::vector<std::pair<std::uint32_t, unsigned>> done;  // session, result
  void OnComplete(std::uint32_t context, std::uint32_t sess, unsigned result) override {
    EXPECT_EQ(context, 77u);
    done.push_back({sess, result});
  }
};

class CPGDataCollectCltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_client.Open(77));
    EXPECT_EQ(pgCollectRegistry().Find(77), &m_client);
    for (unsigned a = 0; a < 6; ++a) m_client.SetCallback(a, &m_rec);
    // The client adds a random value modulo 8 to the port it is given. That is 3 with the scripted
    // values, so the base is set 3 lower to land on the fake's port.
    m_client.SetService({"127.0.0.1"}, std::uint16_t(m_fake.port() - kOffset));
  }
  void TearDown() override {
    m_client.Close();
    EXPECT_EQ(pgCollectRegistry().Find(77), nullptr);
  }
  // One call is one second to the client, so time-outs are tested without waiting.
  void step() { m_client.SecondProc(++m_t); }

  // Sends a request and has it acknowledged; returns its slices as received.
  std::vector<Datagram> sendAndAck(std::uint32_t sess) {
    // Costs two seconds of client time, one to send the request and one to read the
    // acknowledgement. Tests that count seconds must include both.
    step();
    auto got = m_fake.drain();
    for (auto &d : got) EXPECT_EQ(d.sess, sess);
    // One acknowledgement with all bits set covers every slice; only the action and session are
    // taken from got[0].
    if (!got.empty()) m_fake.ack(got[0], 0xFFFFFFFF);
    step();  // takes the ack
    m_fake.drain();
    return got;
  }

  // The random source yields 1011, 1019, 1027 and so on. Steps of 8 keep each value at 3 modulo 8,
  // which kOffset relies on.
  std::uint32_t m_next = 1003;
  CPGDataCollectClt m_client{[this] { return (m_next += 8); }};
  FakeService m_fake;
  Recorder m_rec;
  std::uint32_t m_t = 100;
};

struct SizeCase {
  unsigned request, reply;
};

class CPGDataCollectCltSizeTest : public CPGDataCollectCltTest,
                                  public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CPGDataCollectCltSizeTest, RequestAndReplyTravelInSlices) {
  Bytes data(GetParam().request), reply(GetParam().reply);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 13 + 1);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = std::uint8_t(i * 7 + 5);
  std::uint32_t sess = m_client.PutRequest(4, 0, 0, 10, data.data(), unsigned(data.size()));
  ASSERT_NE(sess, 0u);

  auto slices = sendAndAck(sess);
  unsigned count = unsigned((data.size() + 1023) / 1024);
  // An empty request still takes one datagram, whose count is 0.
  ASSERT_EQ(slices.size(), std::max(1u, count));
  Bytes joined;
  for (unsigned i = 0; i < slices.size(); ++i) {
    const Datagram &d = slices[i];
    EXPECT_EQ(d.action, 4u);
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.index, i);
    EXPECT_EQ(d.count, count);
    EXPECT_EQ(d.check, sum(d.data, sess)) << "slice " << i;
    joined.insert(joined.end(), d.data.begin(), d.data.end());
  }
  EXPECT_EQ(joined, data);

  unsigned replyCount = unsigned((reply.size() + 1023) / 1024);
  for (unsigned i = 0; i < std::max(1u, replyCount); ++i) m_fake.replySlice(4, sess, 9, reply, i);
  step();
  auto acks = m_fake.drain();
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks.back().kind, 1u);
  // Three slices give 0b111. An empty reply has a count of 0, yet its single datagram is
  // acknowledged as bit 0.
  EXPECT_EQ(acks.back().mask, replyCount ? (1u << replyCount) - 1 : 1u);
  ASSERT_EQ(m_rec.done.size(), 1u);
  EXPECT_EQ(m_rec.done[0], std::make_pair(sess, 9u));

  Bytes got(20000);
  // size goes in as the capacity of the buffer and comes back as the length of the reply.
  unsigned size = unsigned(got.size()), action = 0;
  ASSERT_TRUE(m_client.GetReply(sess, &action, got.data(), &size));
  got.resize(size);
  EXPECT_EQ(got, reply);
  EXPECT_EQ(action, 4u);
  EXPECT_FALSE(m_client.GetReply(sess, &action, got.data(), &size));  // removed
}

// The edges of slicing: nothing, one byte, exactly one slice, one byte more, and 16384 bytes, the
// longest request PutRequest takes, in 16 slices.
INSTANTIATE_TEST_SUITE_P(Sizes, CPGDataCollectCltSizeTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 5}, SizeCase{1024, 1024},
                                           SizeCase{1025, 3000}, SizeCase{16384, 0}));

TEST_F(CPGDataCollectCltTest, ReplyOutOfOrderIsAcknowledgedAtTheLastIndexAndWhenComplete) {
  std::uint32_t sess = m_client.PutRequest(1, 0, 0, 10, "x", 1);
  sendAndAck(sess);
  Bytes reply(3000, 0x5A);
  // Slice 2 has the last index and is acknowledged at once as 0b100; slice 0 brings no
  // acknowledgement; slice 1 completes the set and brings 0b111.
  for (unsigned i : {2u, 0u, 1u}) m_fake.replySlice(1, sess, 0, reply, i);
  step();
  auto acks = m_fake.drain();
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].mask, 0b100u);
  EXPECT_EQ(acks[1].mask, 0b111u);
  Bytes got(4096);
  unsigned size = unsigned(got.size()), action = 0;
  ASSERT_TRUE(m_client.GetReply(sess, &action, got.data(), &size));
  EXPECT_EQ(size, 3000u);
}

TEST_F(CPGDataCollectCltTest, UnacknowledgedSlicesAreResentUntilTheTimeout) {
  std::uint32_t sess = m_client.PutRequest(2, 0, 0, 3, Bytes(2048, 1).data(), 2048);
  step();
  ASSERT_EQ(m_fake.drain().size(), 2u);
  // The service holds slice 0 only: slice 1 comes again each second.
  Datagram first{2, 0, 0, sess, 0, 2, 0, 0, {}};
  m_fake.ack(first, 0b01);
  // Both slices went out at second 101. Slice 1 goes again at 102 and 103, and at 104 the three
  // seconds are over.
  step();
  auto again = m_fake.drain();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].index, 1u);
  step();
  EXPECT_EQ(m_fake.drain().size(), 1u);
  EXPECT_TRUE(m_rec.done.empty());
  step();  // three seconds after the first send: nothing more is sent
  EXPECT_TRUE(m_fake.drain().empty());
  ASSERT_EQ(m_rec.done.size(), 1u);
  EXPECT_EQ(m_rec.done[0], std::make_pair(sess, 3u));
}

TEST_F(CPGDataCollectCltTest, MissingReplyEndsInATimeout) {
  std::uint32_t sess = m_client.PutRequest(2, 0, 0, 2, "abc", 3);
  sendAndAck(sess);
  for (int i = 0; i < 3; ++i) step();
  ASSERT_EQ(m_rec.done.size(), 1u);
  // 3 is the result code of a time-out and not the seconds: this request was given 2.
  EXPECT_EQ(m_rec.done[0], std::make_pair(sess, 3u));
}

TEST_F(CPGDataCollectCltTest, UncollectedReplyIsDeletedAfterThreeSeconds) {
  std::uint32_t sess = m_client.PutRequest(3, 0, 0, 10, "q", 1);
  sendAndAck(sess);
  m_fake.replySlice(3, sess, 0, Bytes{1, 2}, 0);
  step();
  ASSERT_EQ(m_rec.done.size(), 1u);
  // The reply completed at second 103, and these steps run to 106 without a GetReply.
  for (int i = 0; i < 3; ++i) step();
  unsigned size = 16, action = 0;
  std::uint8_t buf[16];
  EXPECT_FALSE(m_client.GetReply(sess, &action, buf, &size));
}

TEST_F(CPGDataCollectCltTest, ForeignOrCorruptDatagramsAreIgnored) {
  std::uint32_t sess = m_client.PutRequest(1, 0, 0, 10, "x", 1);
  step();
  auto slices = m_fake.drain();
  ASSERT_EQ(slices.size(), 1u);
  // An acknowledgement from another port on the same host changes nothing.
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  m_fake.sendFrom(other, FakeService::header(1, 1, 0, sess, 0xFFFFFFFF, 0));
  close(other);
  step();
  ASSERT_EQ(m_fake.drain().size(), 1u);  // still unacknowledged: resent

  m_fake.ack(slices[0], 1);
  step();
  m_fake.drain();
  m_fake.replySlice(1, sess, 0, Bytes(100, 7), 0, /*corrupt=*/true);
  m_fake.replySlice(1, sess + 8, 0, Bytes(100, 7), 0);  // unknown session
  step();
  EXPECT_TRUE(m_rec.done.empty());
  // The request must still be open after the two bad replies, so this good one completes it and is
  // the only completion recorded.
  m_fake.replySlice(1, sess, 0, Bytes(100, 7), 0);
  step();
  EXPECT_EQ(m_rec.done.size(), 1u);
}

// Reply slices whose index and count do not fit together are dropped; the
// request still takes the proper reply afterwards.
struct BadSliceCase {
  const char *name;
  unsigned index, count, dataLen;
  friend void PrintTo(const BadSliceCase &c, std::ostream *os) { *os << c.name; }
};

class CPGDataCollectCltBadSliceTest : public CPGDataCollectCltTest,
                                      public ::testing::WithParamInterface<BadSliceCase> {};

TEST_P(CPGDataCollectCltBadSliceTest, IsIgnored) {
  const auto &c = GetParam();
  std::uint32_t sess = m_client.PutRequest(2, 0, 0, 10, "x", 1);
  sendAndAck(sess);
  Bytes data(c.dataLen, 3);
  // The checksum is right and the datagram leaves from the service's own socket, so index, count
  // and length are the only grounds for dropping it.
  Bytes h = FakeService::header(2, 0, 4, sess, std::uint32_t(c.index) << 24 | c.count << 16, sum(data, sess));
  h.insert(h.end(), data.begin(), data.end());
  m_fake.sendFrom(m_fake.fd(), h);
  step();
  EXPECT_TRUE(m_rec.done.empty());
  m_fake.replySlice(2, sess, 0, Bytes(10, 1), 0);
  step();
  ASSERT_EQ(m_rec.done.size(), 1u);
  Bytes got(64);
  unsigned size = unsigned(got.size()), action = 0;
  ASSERT_TRUE(m_client.GetReply(sess, &action, got.data(), &size));
  // The bad slice carried bytes of 3 and the proper one bytes of 1, so anything kept from the
  // dropped slice would show here.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + size), Bytes(10, 1));
}

// Slices are tracked in a 32-bit mask, so a count of 33 is one too many. With a count of 2 the
// highest index is 1, and a count of 0 allows only slice 0 without data.
INSTANTIATE_TEST_SUITE_P(Slices, CPGDataCollectCltBadSliceTest,
                         ::testing::Values(BadSliceCase{"EmptyReplyPastSliceZero", 40, 0, 0},
                                           BadSliceCase{"EmptyReplyAtIndexOne", 1, 0, 0},
                                           BadSliceCase{"EmptyReplyWithData", 0, 0, 5},
                                           BadSliceCase{"IndexPastCount", 2, 2, 5},
                                           BadSliceCase{"CountPastMask", 0, 33, 5}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CPGDataCollectCltTest, QueueLimits) {
  m_client.SetService({});  // inert: everything stays queued
  Bytes big(16385);
  EXPECT_EQ(m_client.PutRequest(0, 0, 0, 0, big.data(), 16385), 0u);
  std::map<std::uint32_t, unsigned> orderOf;
  // Eight requests of action 1 with orders 10 to 17 and eight of action 2 with orders 18 to 25
  // fill the queue.
  for (unsigned i = 0; i < 16; ++i) {
    std::uint32_t s = m_client.PutRequest(i < 8 ? 1 : 2, 0, 10 + i, 0, "r", 1);
    ASSERT_NE(s, 0u);
    orderOf[s] = 10 + i;
  }
  EXPECT_EQ(m_client.PutRequest(3, 0, 0, 0, "r", 1), 0u);  // full, nothing of action 3 to replace
  // The queue is still full, but a new request may push out the lowest-order one of its own
  // action.
  std::uint32_t replacing = m_client.PutRequest(1, 0, 50, 0, "n", 1);
  EXPECT_NE(replacing, 0u);

  // Served one at a time once a service is named: the lowest-order request
  // of action 1 (order 10) is gone, the new one is there.
  m_client.SetService({"127.0.0.1"}, std::uint16_t(m_fake.port() - kOffset));
  std::set<std::uint32_t> seen;
  // 80 is only a ceiling, so that a stuck client fails the count below instead of looping for
  // ever.
  for (int i = 0; i < 80 && seen.size() < 16; ++i) {
    step();
    for (auto &d : m_fake.drain()) {
      // Skips the client's acknowledgements and any resent request, so each session is answered
      // once.
      if (d.kind != 0 || !seen.insert(d.sess).second) continue;
      m_fake.ack(d, 1);
      m_fake.replySlice(d.action, d.sess, 0, Bytes{}, 0);
    }
  }
  // Fifteen of the first sixteen requests and the replacing one.
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_TRUE(seen.count(replacing));
  for (auto &[s, order] : orderOf) EXPECT_EQ(seen.count(s) == 1, order != 10) << order;

  m_client.SetEnable(0);
  EXPECT_EQ(m_client.PutRequest(1, 0, 0, 0, "r", 1), 0u);
}

TEST(CPGDataCollectCltInertTest, WithoutServiceNamesNothingIsSent) {
  CPGDataCollectClt client;
  EXPECT_EQ(client.PutRequest(0, 0, 0, 0, "x", 1), 0u);  // not open
  ASSERT_TRUE(client.Open(5));
  EXPECT_NE(client.PutRequest(0, 0, 0, 0, "x", 1), 0u);
  for (std::uint32_t t = 1; t < 40; ++t) client.SecondProc(t);  // no name, no lookup, no socket
  // Actions run from 0 to 5, so 6 is the first one refused.
  EXPECT_FALSE(client.SetCallback(6, nullptr));
  client.Close();
}

}  // namespace
