// Name lookup: address selection, the parsing of address texts, the lookup
// cache with its 120 s life (on an injected clock), retries of failed names,
// and a service destroyed while a lookup still runs.
#include "CPGAsyncDomain.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

PGAddr addr(const char *text, unsigned short port = 0) {
  PGAddr a{};
  if (inet_pton(AF_INET, text, a.ucAddr + 12) != 1) inet_pton(AF_INET6, text, a.ucAddr);
  a.usPort = port;
  return a;
}

std::string textOf(const PGAddr &a) {
  char buf[64];
  // The engine's rule: first 12 bytes zero is IPv4, except ::1.
  bool v4 = std::all_of(a.ucAddr, a.ucAddr + 12, [](unsigned char b) { return b == 0; }) &&
            !(a.ucAddr[12] == 0 && a.ucAddr[13] == 0 && a.ucAddr[14] == 0 && a.ucAddr[15] == 1);
  bool empty = std::all_of(a.ucAddr, a.ucAddr + 16, [](unsigned char b) { return b == 0; });
  if (empty)
    std::snprintf(buf, sizeof buf, "any");
  else if (v4)
    inet_ntop(AF_INET, a.ucAddr + 12, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, a.ucAddr, buf, sizeof buf);
  std::string s = buf;
  if (a.usPort) s += "/" + std::to_string(a.usPort);
  if (a.usFlag) s += "#" + std::to_string(a.usFlag);
  return s;
}

std::vector<std::string> texts(const PGAddr *a, unsigned n) {
  std::vector<std::string> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(textOf(a[i]));
  return v;
}

// A resolver with a fixed table of names. Lookups can be held at a gate.
struct FakeResolver {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, std::vector<std::string>> names;
  unsigned calls = 0;
  bool gateOpen = true;

  bool lookup(const char *name, unsigned family, std::vector<PGAddr> &out) {
    std::unique_lock lock(m);
    ++calls;
    cv.wait(lock, [&] { return gateOpen; });
    auto it = names.find(name);
    if (it == names.end()) {
      PGAddr a = addr(name);  // literals answer themselves
      bool v4 = std::all_of(a.ucAddr, a.ucAddr + 12, [](unsigned char b) { return b == 0; });
      if (std::all_of(a.ucAddr, a.ucAddr + 16, [](unsigned char b) { return b == 0; })) return false;
      if ((v4 && family == 1) || (!v4 && family == 0)) return false;
      out = {a};
      return true;
    }
    out.clear();
    for (const auto &t : it->second) out.push_back(addr(t.c_str()));
    return !out.empty();
  }
  unsigned callCount() {
    std::lock_guard lock(m);
    return calls;
  }
  void setGate(bool open) {
    std::lock_guard lock(m);
    gateOpen = open;
    cv.notify_all();
  }
};

class CPGAsyncDomainTest : public ::testing::Test {
 protected:
  CPGAsyncDomainTest() {
    m_fake->names["four.test"] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    m_fake->names["mixed.test"] = {"10.0.0.1", "2001:db8::1", "10.0.0.1", "10.0.0.2"};
    m_fake->names["dead.test"] = {};
  }
  void TearDown() override { pgDomainSetRandom(0); }

  // Every pass of a waiting caller lets the lookup thread run a little; the
  // clock only moves when a test moves it.
  std::shared_ptr<FakeResolver> m_fake = std::make_shared<FakeResolver>();
  std::uint32_t m_now = 5000;
  std::function<void()> m_onPass;
  CPGAsyncDomain m_domain{
      CPGAsyncDomain::Env{[fake = m_fake](const char *n, unsigned f, std::vector<PGAddr> &o, unsigned) {
                            return fake->lookup(n, f, o);
                          },
                          [this] { return m_now; },
                          [this](unsigned) {
                            if (m_onPass) m_onPass();
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                          }}};

  // Waits (in passes, not in time) until the name has an answer.
  unsigned settle(const char *name, unsigned family, PGAddr *out, unsigned max = 8) {
    return m_domain.RequestReuse(name, family, out, max, 600000, 0);
  }
};

struct SelectCase {
  const char *name;
  std::vector<const char *> results;
  unsigned family, max, start;
  std::vector<std::string> want;
};

class PgAddrSelectTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(PgAddrSelectTest, PicksDistinctUsableResults) {
  const SelectCase &c = GetParam();
  std::vector<PGAddr> results;
  for (auto *t : c.results) results.push_back(addr(t));
  PGAddr out[8];
  unsigned n = pgAddrSelect(results, c.family, out, c.max, c.start);
  EXPECT_EQ(texts(out, n), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgAddrSelectTest,
    ::testing::Values(
        SelectCase{"InOrder", {"10.0.0.1", "10.0.0.2"}, 2, 8, 0, {"10.0.0.1", "10.0.0.2"}},
        SelectCase{"NoDuplicates",
                   {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.1"},
                   2,
                   8,
                   0,
                   {"10.0.0.1", "10.0.0.2"}},
        SelectCase{"IPv4Only", {"2001:db8::1", "10.0.0.1"}, 0, 8, 0, {"10.0.0.1"}},
        SelectCase{
            "IPv6Only", {"2001:db8::1", "10.0.0.1", "2001:db8::2"}, 1, 8, 0, {"2001:db8::1", "2001:db8::2"}},
        SelectCase{"RotatedAndWrapped",
                   {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"},
                   2,
                   8,
                   2,
                   {"10.0.0.3", "10.0.0.4", "10.0.0.1", "10.0.0.2"}},
        SelectCase{"RotationCountsUsableOnly",
                   {"2001:db8::1", "10.0.0.1", "10.0.0.2"},
                   0,
                   8,
                   1,
                   {"10.0.0.2", "10.0.0.1"}},
        SelectCase{"MostWanted", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 2, 2, 1, {"10.0.0.2", "10.0.0.3"}},
        SelectCase{"NoneUsable", {"10.0.0.1"}, 1, 8, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct TextCase {
  const char *text;
  unsigned want;  // records
  std::vector<std::string> addrs;
  unsigned nameFlag;
};

void PrintTo(const TextCase &c, std::ostream *os) {
  *os << "'" << c.text << "'";
}
void PrintTo(const SelectCase &c, std::ostream *os) {
  *os << c.name;
}

class CPGAsyncDomainTextTest : public CPGAsyncDomainTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CPGAsyncDomainTextTest, ConvertsTheText) {
  const TextCase &c = GetParam();
  PGAddr out[8];
  unsigned flag = 99;
  // Names are settled first, so the case sees the cached answer.
  unsigned n = m_domain.ToAddr(c.text, 2, out, 8, &flag, 600000, 1);
  EXPECT_EQ(n, c.want) << c.text;
  EXPECT_EQ(texts(out, std::min(n, 8u)), c.addrs) << c.text;
  EXPECT_EQ(flag, c.nameFlag) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CPGAsyncDomainTextTest,
    ::testing::Values(TextCase{"", 1, {"any"}, 0},
                      TextCase{"0:0:0:c0a80102:80:5", 1, {"192.168.1.2/80#5"}, 0},
                      TextCase{"0:0:0:c0a80102:80", 0, {}, 0},  // five fields
                      TextCase{"10.0.0.9:8080", 1, {"10.0.0.9/8080"}, 0},
                      TextCase{"10.0.0.9:65535", 1, {"10.0.0.9/65535"}, 0},
                      TextCase{"10.0.0.9:70000", 0, {}, 0}, TextCase{"10.0.0.9:", 1, {"10.0.0.9"}, 0},
                      TextCase{"[::1]:80", 1, {"::1/80"}, 0}, TextCase{"10.0.0.9:8x", 0, {}, 0},
                      TextCase{"four.test:7", 4, {"10.0.0.1/7", "10.0.0.2/7", "10.0.0.3/7", "10.0.0.4/7"}, 1},
                      TextCase{"mixed.test", 3, {"10.0.0.1", "2001:db8::1", "10.0.0.2"}, 1},
                      TextCase{"dead.test:1", 0, {}, 1}));

// A resolver failure is logged only when the caller asked for logging (an
// empty name fails at once, without any traffic).
TEST(PgAddrListSelectTest, ResolverFailureIsLoggedOnlyWhenAsked) {
  for (unsigned log : {0u, 1u}) {
    pgtest::LogCapture capture;
    PGAddr out[8];
    EXPECT_EQ(pgAddrListSelect("", 0, out, 8, log), 0u);
    EXPECT_EQ(capture.Count("getaddrinfo failed"), int(log)) << "log flag " << log;
  }
}

// The literal-only lookup converts what the system converts and fails a host
// name at once, without a name server and without a log line; a failure
// leaves the caller's list as it was.
TEST(PgLookupLiteralTest, ConvertsLiteralsAndFailsNames) {
  pgtest::LogCapture capture;
  std::vector<PGAddr> out;
  ASSERT_TRUE(pgLookupLiteral("127.0.0.1", 0, out, 1));
  ASSERT_FALSE(out.empty());
  for (const PGAddr &a : out) EXPECT_EQ(textOf(a), "127.0.0.1");
  ASSERT_TRUE(pgLookupLiteral("::1", 1, out, 1));
  ASSERT_FALSE(out.empty());
  for (const PGAddr &a : out) EXPECT_EQ(textOf(a), "::1");
  out = {addr("10.0.0.1")};
  EXPECT_FALSE(pgLookupLiteral("localhost", 2, out, 1));
  EXPECT_FALSE(pgLookupLiteral("::1", 0, out, 1));  // an IPv6 literal where IPv4 is asked for
  EXPECT_EQ(texts(out.data(), unsigned(out.size())), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(capture.Count("getaddrinfo failed"), 0);
}

TEST_F(CPGAsyncDomainTest, ZeroTimeoutStartsTheLookupAndALaterCallGetsIt) {
  PGAddr out[8];
  unsigned flag = 0;
  m_fake->setGate(false);
  EXPECT_EQ(m_domain.ToAddr("four.test:80", 2, out, 8, &flag, 0, 1), 0u);
  EXPECT_EQ(flag, 1u);
  m_fake->setGate(true);
  EXPECT_EQ(settle("four.test", 2, out), 4u);
  EXPECT_EQ(m_fake->callCount(), 1u);  // the second call found the running lookup
  EXPECT_EQ(m_domain.ToAddr("four.test:80", 2, out, 1, &flag, 0, 1), 1u);
  EXPECT_EQ(textOf(out[0]), "10.0.0.1/80");
}

TEST_F(CPGAsyncDomainTest, CacheKeepsAnAnswerFor120Seconds) {
  PGAddr out[8];
  ASSERT_EQ(settle("four.test", 2, out), 4u);
  struct Step {
    std::uint32_t advance;
    unsigned lookups;  // total after the call
  };
  // 119 s later: cached. 121 s after the answer: resolved anew.
  for (Step s : {Step{119000, 1}, Step{2000, 2}, Step{1000, 2}}) {
    m_now += s.advance;
    EXPECT_EQ(settle("four.test", 2, out), 4u);
    EXPECT_EQ(m_fake->callCount(), s.lookups) << "after " << s.advance;
  }
}

TEST_F(CPGAsyncDomainTest, FailedNameIsRetriedOncePerCall) {
  PGAddr out[8];
  // A waiting caller sees the failure of one lookup, not of many; the next
  // call looks the name up again, once. (The wait is counted in passes: a
  // wait of a few seconds' passes could end before a loaded machine ran the
  // lookup thread at all.)
  EXPECT_EQ(settle("dead.test", 2, out), 0u);
  EXPECT_EQ(m_fake->callCount(), 1u);
  EXPECT_EQ(settle("dead.test", 2, out), 0u);
  EXPECT_EQ(m_fake->callCount(), 2u);
  EXPECT_EQ(settle("dead.test", 2, out), 0u);
  EXPECT_EQ(m_fake->callCount(), 3u);
}

TEST_F(CPGAsyncDomainTest, WaitingCallerGetsTheAnswerWhenItArrives) {
  PGAddr out[8];
  m_fake->setGate(false);
  unsigned passes = 0;
  m_onPass = [&] {
    if (++passes == 3) m_fake->setGate(true);
  };
  EXPECT_EQ(m_domain.RequestReuse("four.test", 2, out, 2, 600000, 0), 2u);
  EXPECT_GE(passes, 3u);
}

TEST_F(CPGAsyncDomainTest, FamiliesAreCachedApartAndResolveStartDropsOne) {
  PGAddr out[8];
  ASSERT_EQ(settle("mixed.test", 0, out), 2u);
  ASSERT_EQ(settle("mixed.test", 1, out), 1u);
  EXPECT_EQ(textOf(out[0]), "2001:db8::1");
  EXPECT_EQ(m_fake->callCount(), 2u);

  struct Case {
    const char *text;
    unsigned want;
  };
  for (Case c : {Case{"10.0.0.1:80", 0u}, Case{"[::1]:80", 0u}, Case{"0:0:0:c0a80102:80:0", 0u},
                 Case{"x:8x", 0u}, Case{"mixed.test:80", 1u}})
    EXPECT_EQ(m_domain.ResolveStart(c.text, 0), c.want) << c.text;
  ASSERT_EQ(settle("mixed.test", 0, out), 2u);  // dropped: resolved anew
  ASSERT_EQ(settle("mixed.test", 1, out), 1u);  // still cached
  EXPECT_EQ(m_fake->callCount(), 3u);
}

TEST_F(CPGAsyncDomainTest, RandomPickRotatesWithoutDuplicates) {
  pgDomainSetRandom(1);
  std::set<std::string> firsts;
  const std::vector<std::string> order = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  for (int i = 0; i < 40 && firsts.size() < 2; ++i) {
    m_domain.CacheDrop("four.test", 2);
    PGAddr out[8];
    ASSERT_EQ(settle("four.test", 2, out), 4u);
    auto got = texts(out, 4);
    auto at = std::find(order.begin(), order.end(), got[0]);
    ASSERT_NE(at, order.end());
    std::vector<std::string> rotated(at, order.end());
    rotated.insert(rotated.end(), order.begin(), at);
    EXPECT_EQ(got, rotated);
    firsts.insert(got[0]);
  }
  EXPECT_GE(firsts.size(), 2u);
}

TEST(CPGAsyncDomainLifetimeTest, ServiceGoesAwayWhileALookupRuns) {
  auto fake = std::make_shared<FakeResolver>();
  fake->names["slow.test"] = {"10.0.0.1"};
  fake->setGate(false);
  {
    CPGAsyncDomain domain(CPGAsyncDomain::Env{
        [fake](const char *n, unsigned f, std::vector<PGAddr> &o, unsigned) { return fake->lookup(n, f, o); },
        nullptr, nullptr});
    PGAddr out[1];
    EXPECT_EQ(domain.RequestReuse("slow.test", 2, out, 1, 0, 0), 0u);
    while (fake->callCount() == 0) std::this_thread::yield();
  }
  // The thread finishes into records it shares, not into the freed service.
  fake->setGate(true);
  while (fake.use_count() > 1) std::this_thread::yield();
}

TEST(PgDomainSetFamilyTest, PolicyAppliesToNamesOnly) {
  // The global service with the system resolver: only literals, which never
  // leave the machine.
  PGAddr out[2];
  unsigned flag = 9;
  EXPECT_EQ(pgDomainToAddr("127.0.0.1:5", 1, out, 2, &flag, 0, 1), 0u);  // IPv4 literal, IPv6 asked
  EXPECT_EQ(pgDomainToAddr("127.0.0.1:5", 2, out, 2, &flag, 0, 1), 1u);
  EXPECT_EQ(textOf(out[0]), "127.0.0.1/5");
  EXPECT_EQ(flag, 0u);
  pgDomainSetFamily(7);  // ignored
  pgDomainSetFamily(2);
}

}  // namespace
