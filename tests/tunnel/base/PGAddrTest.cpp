/*
 * Checks the address functions: public ranges, ordering, both text forms, host and port splitting,
 * scopes and the choice of a local address. Small builders turn literals into records and small
 * formatters turn results back into text, so the tables stay readable and a failed conversion
 * shows up as a mismatch. Most checks run over tables whose cases print a short name. The tests
 * that switch debug output, open the engine log or install a card source change process-wide state
 * and undo it before they end.
 */
#include "PGAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "PGLog.h"
#include "TempDir.h"
#include "pgUtil.h"

namespace PGAddrTestFile {  // own names in a unity batch

namespace {

// An IPv4 address occupies the last four of the sixteen bytes, in network order, and the twelve
// before it must be zero. The port is an ordinary number, not swapped. The result of inet_pton is
// not checked, so ip must be a valid literal.
PGAddr v4(const char *ip, unsigned short port = 0, unsigned short flag = 0) {
  PGAddr a{};
  inet_pton(AF_INET, ip, a.ucAddr + 12);
  a.usPort = port;
  a.usFlag = flag;
  return a;
}

uint32_t stored4(const char *ip) {
  uint32_t v = 0;
  inet_pton(AF_INET, ip, &v);
  return v;
}

struct PublicCase {
  const char *ip;
  unsigned int isPublic;
  // GoogleTest finds this friend by argument type and prints the address instead of the raw bytes
  // of the case.
  friend void PrintTo(const PublicCase &c, std::ostream *os) { *os << c.ip; }
};

class PgAddrIsPublic4Test : public ::testing::TestWithParam<PublicCase> {};

TEST_P(PgAddrIsPublic4Test, ClassifiesRanges) {
  EXPECT_EQ(pgAddrIsPublic4(stored4(GetParam().ip)), GetParam().isPublic);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PgAddrIsPublic4Test,
                         ::testing::Values(PublicCase{"0.1.2.3", 0}, PublicCase{"10.255.0.1", 0},
                                           PublicCase{"11.0.0.1", 1}, PublicCase{"100.63.255.255", 1},
                                           PublicCase{"100.64.0.1", 0}, PublicCase{"100.127.255.255", 0},
                                           PublicCase{"100.128.0.0", 1}, PublicCase{"127.0.0.1", 0},
                                           PublicCase{"169.254.3.4", 0}, PublicCase{"169.255.0.1", 1},
                                           PublicCase{"172.15.255.255", 1}, PublicCase{"172.16.0.1", 0},
                                           PublicCase{"172.31.0.1", 0}, PublicCase{"172.32.0.1", 1},
                                           PublicCase{"192.168.1.1", 0}, PublicCase{"192.169.0.1", 1},
                                           PublicCase{"8.8.8.8", 1}));

TEST(PgAddrCompareTest, OrdersByLastWordFirstThenPort) {
  const PGAddr a = v4("10.0.0.1", 80), b = v4("10.0.0.1", 81);
  EXPECT_EQ(pgAddrCompare(&a, &b), -1);
  EXPECT_EQ(pgAddrCompare(&b, &a), 1);
  // The address outweighs the port, and its bytes count from the left. Comparing the stored words
  // on a little-endian machine would set 0xFFFFFF09 against 0x0000000A and reverse the order.
  const PGAddr c = v4("9.255.255.255", 9999), d = v4("10.0.0.0", 1);
  EXPECT_EQ(pgAddrCompare(&c, &d), -1);
  const PGAddr e = v4("10.0.0.1", 80, 7);
  EXPECT_EQ(pgAddrCompare(&a, &e), 0) << "the flag word is ignored";
  PGAddr six{};
  // With last word and port equal, the first word has to decide; otherwise an IPv6 address sharing
  // its last four bytes with an IPv4 one would compare as equal.
  six.ucAddr[0] = 0x20;  // a higher first word, same last word
  std::memcpy(six.ucAddr + 12, a.ucAddr + 12, 4);
  six.usPort = 80;
  EXPECT_EQ(pgAddrCompare(&a, &six), -1);
}

}  // namespace

namespace {

PGAddr v6(const char *ip, unsigned short port = 0, unsigned short flag = 0) {
  PGAddr a{};
  inet_pton(AF_INET6, ip, a.ucAddr);
  a.usPort = port;
  a.usFlag = flag;
  return a;
}

std::string str(const PGAddr &a) {
  // The longest form of either text has 47 characters, so 64 bytes leave room and "<fail>" means a
  // refusal for another reason than size.
  char buf[64];
  return pgAddrToStr(&a, buf, sizeof buf) ? buf : "<fail>";
}

std::string hex(const PGAddr &a) {
  char buf[64];
  return pgAddrToHex(&a, buf, sizeof buf) ? buf : "<fail>";
}

struct TextCase {
  const char *name;
  PGAddr addr;
  // 0 stands for IPv4, 1 for IPv6 and 2 for an address of all zeros.
  unsigned int type;
  const char *display;
  const char *hexText;
  friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
};

class PgAddrTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PgAddrTextTest, KindAndBothTexts) {
  const auto &c = GetParam();
  EXPECT_EQ(pgAddrType(&c.addr), c.type);
  EXPECT_EQ(str(c.addr), c.display);
  EXPECT_EQ(hex(c.addr), c.hexText);
  // Left uninitialised on purpose: the comparison of the whole record then shows that the parser
  // sets address, port and flag itself.
  PGAddr back;
  ASSERT_TRUE(pgAddrFromHex(c.hexText, &back));
  EXPECT_EQ(std::memcmp(&back, &c.addr, sizeof back), 0) << "the hexadecimal text round-trips";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgAddrTextTest,
    ::testing::Values(
        TextCase{"ipv4", v4("192.168.1.2", 80), 0, "192.168.1.2:80", "0:0:0:c0a80102:80:0"},
        TextCase{"link_local", v6("fe80::1", 7781, 3), 1, "[fe80:0:0:0:0:0:0:1]:7781",
                 "fe800000:0:0:1:7781:3"},
        TextCase{"zero_zero_zero_one", v4("0.0.0.1", 5), 1, "[0:0:0:0:0:0:0:1]:5", "0:0:0:1:5:0"},
        TextCase{"loopback6", v6("::1", 9), 1, "[0:0:0:0:0:0:0:1]:9", "0:0:0:1:9:0"},
        TextCase{"empty", PGAddr{{}, 7, 2}, 2, "0:0:0:0:7:2", "0:0:0:0:7:2"},
        TextCase{"full6", v6("2001:db8:ffff:1:2:3:4:abcd", 65535, 65535), 1,
                 "[2001:db8:ffff:1:2:3:4:abcd]:65535", "20010db8:ffff0001:20003:4abcd:65535:65535"}));

TEST(PgAddrTextTest, RefusesShortBuffersAndNulls) {
  const PGAddr a = v4("192.168.1.2", 80);
  char buf[20];
  EXPECT_FALSE(pgAddrToStr(&a, buf, 14));
  EXPECT_TRUE(pgAddrToStr(&a, buf, 15));
  EXPECT_FALSE(pgAddrToHex(&a, buf, 14));
  EXPECT_FALSE(pgAddrToHex(nullptr, buf, sizeof buf));
  EXPECT_FALSE(pgAddrToHex(&a, nullptr, 10));
}

struct FromHexCase {
  const char *text;
  bool ok;
  const char *display;  // of the record afterwards
  friend void PrintTo(const FromHexCase &c, std::ostream *os) { *os << c.text; }
};

class PgAddrFromHexTest : public ::testing::TestWithParam<FromHexCase> {};

TEST_P(PgAddrFromHexTest, Parses) {
  const auto &c = GetParam();
  PGAddr a;
  // The fill makes a field the parser left untouched visible in the text below, which is checked
  // after a failed parse too.
  std::memset(&a, 0x55, sizeof a);
  EXPECT_EQ(pgAddrFromHex(c.text, &a), c.ok);
  EXPECT_EQ(str(a) + "/" + std::to_string(a.usFlag), c.display);
}

// The fourth word may be dotted. A missing flag fails the parse, yet address and port are stored
// and the flag is 0. Fields after the sixth are ignored, a word without hexadecimal digits reads
// as 0, and empty text fails with the whole record zeroed.
INSTANTIATE_TEST_SUITE_P(Cases, PgAddrFromHexTest,
                         ::testing::Values(FromHexCase{"0:0:0:192.168.1.2:80:5", true, "192.168.1.2:80/5"},
                                           FromHexCase{"0:0:0:c0a80102:80", false, "192.168.1.2:80/0"},
                                           FromHexCase{"0:0:0:C0A80102:80:0:junk", true, "192.168.1.2:80/0"},
                                           FromHexCase{"zz:0:0:c0a80102:1:0", true, "192.168.1.2:1/0"},
                                           FromHexCase{"", false, "0:0:0:0:0:0/0"},
                                           FromHexCase{"0:0:0:1:2:0", true, "[0:0:0:0:0:0:0:1]:2/0"}));

TEST(PgAddrFromHexTest, RefusesAnOverlongField) {
  // A field may have 63 characters at most: 64 are refused, while 55 zeros and the 8 digits of
  // c0a80102 make exactly 63 and parse to the usual address.
  const std::string text = "0:0:0:" + std::string(64, '1') + ":80:0";
  PGAddr a;
  EXPECT_FALSE(pgAddrFromHex(text.c_str(), &a));
  const std::string ok = "0:0:0:" + std::string(55, '0') + "c0a80102:80:0";
  EXPECT_TRUE(pgAddrFromHex(ok.c_str(), &a));
  EXPECT_EQ(str(a), "192.168.1.2:80");
}

struct SplitCase {
  std::string text;
  bool ok;
  std::string host;
  const char *port;
  unsigned int strType;
  bool literal;
  // Long texts print as their length and last two characters: 127 letters and ":1" become
  // len129_:1.
  friend void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << (c.text.size() > 24
                ? "len" + std::to_string(c.text.size()) + "_" + c.text.substr(c.text.size() - 2)
                : c.text);
  }
};

class PgPaserDomainIPnPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PgPaserDomainIPnPortTest, SplitsAndClassifies) {
  const auto &c = GetParam();
  // The question marks show that a successful split writes both buffers, so a text without a port
  // gives an empty port rather than leaving the old content.
  char host[kPgHostSize] = "?", port[kPgPortSize] = "?";
  ASSERT_EQ(pgPaserDomainIPnPort(c.text.c_str(), host, port), c.ok);
  if (c.ok) {
    EXPECT_EQ(host, c.host);
    EXPECT_STREQ(port, c.port);
  }
  // Both classifications are checked even when the split was refused, as they take the whole text
  // and do not depend on it.
  EXPECT_EQ(pgAddrStrType(c.text.c_str()), c.strType);
  EXPECT_EQ(pgAddrIsLiteral(c.text.c_str()), c.literal);
}

// Text without brackets is cut at its last colon, so fe80::1 gives the host "fe80:" and the port
// "1"; an IPv6 literal needs brackets to be recognised. The hexadecimal record text has the type
// of the address it holds but is not a literal. A host may have 127 characters, with or without a
// port, and a port of 16 digits is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PgPaserDomainIPnPortTest,
    ::testing::Values(SplitCase{"1.2.3.4:80", true, "1.2.3.4", "80", 0, true},
                      SplitCase{"1.2.3.4", true, "1.2.3.4", "", 0, true},
                      SplitCase{"[fe80::1]:80", true, "fe80::1", "80", 1, true},
                      SplitCase{"[fe80::1]", true, "fe80::1", "", 1, true},
                      SplitCase{"fe80::1", true, "fe80:", "1", 2, false},
                      SplitCase{"host:8x", false, "", "", 2, false},
                      SplitCase{"host:", true, "host", "", 2, false},
                      SplitCase{"example.com:443", true, "example.com", "443", 2, false},
                      SplitCase{"1234.1.1.1", true, "1234.1.1.1", "", 2, false},
                      SplitCase{"1.2.3", true, "1.2.3", "", 2, false},
                      SplitCase{"[1:2:3:4:5:6:7:8:9]", true, "1:2:3:4:5:6:7:8:9", "", 2, false},
                      SplitCase{"[12345::1]", true, "12345::1", "", 2, false},
                      SplitCase{"0:0:0:c0a80102:80:0", true, "0:0:0:c0a80102:80", "0", 0, false},
                      SplitCase{"fe800000:0:0:1:80:0", true, "fe800000:0:0:1:80", "0", 1, false},
                      SplitCase{"0:0:0:0:80:0", true, "0:0:0:0:80", "0", 2, false},
                      SplitCase{"h:1234567890123456", false, "", "", 2, false},
                      SplitCase{std::string(127, 'h') + ":1", true, std::string(127, 'h'), "1", 2, false},
                      SplitCase{std::string(128, 'h') + ":1", false, "", "", 2, false},
                      SplitCase{std::string(128, 'h'), false, "", "", 2, false}));

TEST(PgPaserDomainIPnPortTest, LogsAnInvalidPort) {
  char host[kPgHostSize], port[kPgPortSize];
  // The message goes to standard output only while debugging is enabled, and the switch is
  // process-wide, so it is turned off again right after the capture.
  pgLogDebugEnable(1);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pgPaserDomainIPnPort("host:8x", host, port));
  const std::string out = testing::internal::GetCapturedStdout();
  pgLogDebugEnable(0);
  EXPECT_NE(out.find("pgPaserDomainIPnPort: Invalid port. szPort='8x'"), std::string::npos) << out;
  EXPECT_TRUE(pgPaserDomainIPnPort((std::string(127, 'h') + ":1").c_str(), host, port));
  EXPECT_EQ(std::string(host), std::string(127, 'h'));
}

struct ScopeCase {
  const char *name;
  PGAddr addr;
  bool isPublic;
  unsigned int scope;
  friend void PrintTo(const ScopeCase &c, std::ostream *os) { *os << c.name; }
};

class PgAddrScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(PgAddrScopeTest, Classifies) {
  const auto &c = GetParam();
  EXPECT_EQ(pgAddrIsPublic(&c.addr), c.isPublic);
  EXPECT_EQ(pgAddrScopeClass(&c.addr), c.scope);
}

INSTANTIATE_TEST_SUITE_P(Cases, PgAddrScopeTest,
                         ::testing::Values(ScopeCase{"loop4", v4("127.0.0.1"), false, kPgScopeLoop4},
                                           ScopeCase{"shared_low", v4("100.64.0.1"), false, kPgScopePrivate4},
                                           ScopeCase{"shared_above", v4("100.128.0.1"), true,
                                                     kPgScopePublic4},
                                           ScopeCase{"private", v4("192.168.3.4"), false, kPgScopePrivate4},
                                           ScopeCase{"this_net", v4("0.1.2.3"), false, kPgScopePrivate4},
                                           ScopeCase{"doc_range", v4("192.0.2.1"), true, kPgScopePublic4},
                                           ScopeCase{"loop6", v6("::1"), false, kPgScopeLoop6},
                                           ScopeCase{"link6", v6("fe80::1"), false, kPgScopeLocal6},
                                           ScopeCase{"site6", v6("fec0::1"), false, kPgScopeLocal6},
                                           ScopeCase{"unique_local", v6("fc00::1"), true, kPgScopeOther6},
                                           ScopeCase{"mapped", v6("::ffff:10.0.0.1"), true, kPgScopeOther6},
                                           ScopeCase{"doc6", v6("2001:db8::1"), true, kPgScopeOther6},
                                           ScopeCase{"empty", PGAddr{}, false, kPgScopeEmpty}));

struct MatchCase {
  const char *local, *remote;
  bool match;
  friend void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.local << "->" << c.remote; }
};

// A colon occurs only in IPv6 literals, so it is enough to choose the builder.
PGAddr parse(const char *ip) {
  return std::strchr(ip, ':') ? v6(ip) : v4(ip);
}

class PgAddrScopeMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PgAddrScopeMatchTest, Matches) {
  const auto &c = GetParam();
  const PGAddr local = parse(c.local), remote = parse(c.remote);
  EXPECT_EQ(pgAddrScopeMatch(&local, &remote), c.match);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgAddrScopeMatchTest,
    ::testing::Values(MatchCase{"10.0.0.5", "8.8.8.8", true}, MatchCase{"8.8.8.8", "10.0.0.5", false},
                      MatchCase{"10.0.0.5", "127.0.0.1", false}, MatchCase{"10.0.0.5", "192.168.1.1", true},
                      MatchCase{"127.0.0.1", "127.0.0.2", true}, MatchCase{"127.0.0.1", "10.0.0.1", false},
                      MatchCase{"8.8.8.8", "1.1.1.1", true}, MatchCase{"8.8.8.8", "127.0.0.1", false},
                      MatchCase{"10.0.0.5", "0.0.0.0", false}, MatchCase{"10.0.0.5", "::1", false},
                      MatchCase{"fec0::1", "fec0::2", true}, MatchCase{"fec0::1", "2001:db8::1", false},
                      MatchCase{"fe80::1", "fe80::2", true}, MatchCase{"fe80::1", "fec0::2", false},
                      MatchCase{"::1", "::1", true}, MatchCase{"::1", "2001:db8::1", false},
                      MatchCase{"2001:db8::1", "2001:db8::2", true},
                      MatchCase{"2001:db8::1", "fe80::2", false}, MatchCase{"2001:db8::1", "::1", true}));

// Opens the process-wide engine log in a private folder and records what
// reaches it, for as long as it lives.
class EngineLogRecorder : public CPGLogProc {
 public:
  EngineLogRecorder() {
    pgLogGet()->Open(1, m_dir.path().c_str(), "pg", 0, 0);
    pgLogGet()->AddLogProc(this, 1);
  }
  ~EngineLogRecorder() override {
    // The recorder leaves the log before its members are destroyed, or a later line would reach a
    // dead object. The folder is a member, so it outlasts the Close below.
    pgLogGet()->AddLogProc(this, 0);
    pgLogGet()->Close();
  }
  // Lines carry their own line end, so they are joined as they come and a search can include the
  // "\r\n".
  void OnLog(unsigned, const char *line) override { text += line; }
  std::string text;

 private:
  pgtest::TempDir m_dir;
};

TEST(PgSelectAddrTest, PicksTheRouteSourceWithoutSending) {
  EngineLogRecorder log;
  PGAddr local;
  // Port 9 and flag 4 must not leak into the result: the local address comes back with port 0 and
  // flag 0.
  const PGAddr target4 = v4("127.0.0.1", 9, 4);
  ASSERT_TRUE(pgSelectAddr(&local, &target4, 1));
  EXPECT_EQ(str(local), "127.0.0.1:0");
  EXPECT_EQ(local.usFlag, 0);
  EXPECT_NE(log.text.find(": pgSelectAddr: Addr=127.0.0.1:0, AddrProxy=127.0.0.1:9, Res=1\r\n"),
            std::string::npos)
      << log.text;

  const PGAddr empty{};
  EXPECT_FALSE(pgSelectAddr(&local, &empty, 0));
  EXPECT_NE(log.text.find(": pgSelectAddr: Proxy address invalid.\r\n"), std::string::npos) << log.text;
  EXPECT_FALSE(pgSelectAddr(nullptr, &target4, 0));

  const PGAddr target6 = v6("::1", 9);
  // A machine without IPv6 has no route to ::1, so a refusal is accepted and only a success is
  // checked.
  if (pgSelectAddr(&local, &target6, 0)) {
    EXPECT_EQ(str(local), "[0:0:0:0:0:0:0:1]:0");
  }
}

TEST(PgSelectAddrTest, PrefersTheDefaultCardWhenOneIsKnown) {
  // Static, because the callback below captures nothing and could not reach an ordinary local
  // variable.
  static unsigned int askedFamily = 0;
  pgSelectAddrSetCardSource([](unsigned int family, PGAddr *out) {
    askedFamily = family;
    // Declining a family hands the decision back to the route, which the IPv6 half of the test
    // relies on.
    if (family != AF_INET) return false;
    *out = v4("192.0.2.7");
    return true;
  });
  PGAddr local;
  const PGAddr target = v4("127.0.0.1", 9);
  const bool ok = pgSelectAddr(&local, &target, 0);
  const PGAddr target6 = v6("::1", 9);
  PGAddr local6{};
  const bool ok6 = pgSelectAddr(&local6, &target6, 0);
  // The source is process-wide, so it is removed before the checks and later tests choose by route
  // again.
  pgSelectAddrSetCardSource(nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(str(local), "192.0.2.7:0");
  // The second call asked for IPv6 as well, which shows that the source is consulted for both
  // families.
  EXPECT_EQ(askedFamily, unsigned(AF_INET6));
  if (ok6) {
    EXPECT_EQ(str(local6), "[0:0:0:0:0:0:0:1]:0") << "no card answers for IPv6: the route decides";
  }
}

}  // namespace

}  // namespace PGAddrTestFile
