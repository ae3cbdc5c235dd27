// Network cards: the card filter, the card and address lists over a fake
// card source, the proxy setting, and the same lists over dummy links in a
// network namespace of the test's own.
#include "CPGSysNet.h"
#include "CPGSysUti.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the four address bytes at the end of the 16-byte field and leaves the first 12 zero, with
// port and flag zero too.
PGAddr v4(const char *text) {
  PGAddr a{};
  inet_pton(AF_INET, text, a.ucAddr + 12);
  return a;
}
// An IPv6 address fills the 16 bytes completely.
PGAddr v6(const char *text) {
  PGAddr a{};
  inet_pton(AF_INET6, text, a.ucAddr);
  return a;
}
std::string netTextOf(const PGAddr &a) {
  char buf[64];
  bool isV4 = std::all_of(a.ucAddr, a.ucAddr + 12, [](unsigned char b) { return b == 0; });
  if (isV4)
    inet_ntop(AF_INET, a.ucAddr + 12, buf, sizeof buf);
  else
    inet_ntop(AF_INET6, a.ucAddr, buf, sizeof buf);
  return std::string(buf) + (a.usPort || a.usFlag ? "!" : "");  // port and flag must stay 0
}

// Builds one entry of a card list. An entry describes either the link itself or one address of a
// card, so a card with several addresses needs several entries.
PGNetIf card(const char *name, bool up, PGNetIf::Kind kind, PGAddr addr = {}, bool loopback = false) {
  PGNetIf c;
  c.name = name;
  c.up = up;
  c.kind = kind;
  c.addr = addr;
  c.loopback = loopback;
  if (kind == PGNetIf::Kind::Link) {
    // The last byte is the first letter of the name, so en0 and en5 share a hardware address. Only
    // link entries get one.
    unsigned char mac[6] = {0x02, 0, 0, 0, 0, std::uint8_t(name[0])};
    std::memcpy(c.mac, mac, 6);
    c.hasMac = true;
  }
  return c;
}

using K = PGNetIf::Kind;
// The entries are mixed on purpose: en0 has a second IPv4 address after the other cards, en5 is
// down, and mywifi1 and utun3 have addresses but no link entry. The order matters, because the
// tests expect names and addresses in the order of this list.
std::vector<PGNetIf> fakeMachine() {
  return {
      card("lo", true, K::Link, {}, true),
      card("lo", true, K::IPv4, v4("127.0.0.1"), true),
      card("en0", true, K::Link),
      card("en0", true, K::IPv4, v4("10.0.0.5")),
      card("en0", true, K::IPv6, v6("fe80::1")),
      card("en5", false, K::Link),
      card("en5", false, K::IPv4, v4("10.1.0.1")),
      card("mywifi1", true, K::IPv4, v4("192.168.1.3")),
      card("utun3", true, K::IPv4, v4("10.8.0.1")),
      card("en0", true, K::IPv4, v4("10.0.0.6")),
  };
}

struct FilterCase {
  // Mode 0 allows a card whatever the list says, 1 allows the cards that match the list, and 2
  // allows those that do not. The rows with mode 3 expect a refusal.
  unsigned mode;
  const char *list;
  const char *card;
  bool allowed;
};

class CPGSysNetFilterTest : public ::testing::TestWithParam<FilterCase> {};

// A run of separators is one: the empty gaps must not use up the 32 items.
const std::string kSeparatorRun = "x" + std::string(40, ',') + ";;en0";

TEST_P(CPGSysNetFilterTest, DecidesTheCard) {
  const FilterCase &c = GetParam();
  // The card source fails, which does not matter here: the decision needs just the name and the
  // stored filter.
  CPGSysNet net([](std::vector<PGNetIf> &) { return false; });
  ASSERT_EQ(net.NetCardFilter(c.mode, c.list), 1u);
  EXPECT_EQ(net.CardAllowed(c.card), c.allowed) << c.mode << " '" << c.list << "' " << c.card;
}

// Items are separated by commas or semicolons, and white space around them is dropped. en* matches
// the beginning of a name, *wifi* any part, and bridge0 the whole name, so bridge01 is refused.
// For *0 the first 0 must also be the last character: in en0x0 it stands at index 2, so the name
// does not match. A list without usable patterns matches no card, so mode 1 refuses and mode 2
// allows.
INSTANTIATE_TEST_SUITE_P(
    Lists, CPGSysNetFilterTest,
    ::testing::Values(FilterCase{1, "en*; *wifi* ,bridge0", "en0", true},
                      FilterCase{1, "en*; *wifi* ,bridge0", "en5", true},
                      FilterCase{1, "en*; *wifi* ,bridge0", "mywifi1", true},
                      FilterCase{1, "en*; *wifi* ,bridge0", "bridge0", true},
                      FilterCase{1, "en*; *wifi* ,bridge0", "utun3", false},
                      FilterCase{1, "en*; *wifi* ,bridge0", "bridge01", false},
                      FilterCase{2, "en*; *wifi* ,bridge0", "en0", false},
                      FilterCase{2, "en*; *wifi* ,bridge0", "utun3", true},
                      FilterCase{1, " * ,\t** ;\r\n", "en0", false},  // only stars: no patterns
                      FilterCase{2, " * ,\t** ;\r\n", "en0", true}, FilterCase{1, "", "en0", false},
                      FilterCase{2, "", "en0", true}, FilterCase{1, "*0", "en0", true},
                      FilterCase{1, "*0", "en0x0", false},  // the first occurrence decides
                      FilterCase{1, "**wif**", "mywifi1", true}, FilterCase{0, "", "anything", true},
                      FilterCase{0, "en0", "utun3", true}, FilterCase{3, "", "en0", false},
                      FilterCase{3, "en0", "en0", false}, FilterCase{1, kSeparatorRun.c_str(), "en0", true},
                      FilterCase{2, kSeparatorRun.c_str(), "en0", false}));

TEST(CPGSysNetTest, ListsCardsAndFilteredAddresses) {
  CPGSysNet net([](std::vector<PGNetIf> &out) {
    out = fakeMachine();
    return true;
  });
  PGNetCardInfo names[8];
  // Ten entries come down to four names: the loopback card is left out, and the four entries of
  // en0 count once.
  ASSERT_EQ(net.ListNetCardInfo(names, 8), 4u);
  EXPECT_STREQ(names[0].szName, "en0");
  EXPECT_STREQ(names[1].szName, "en5");  // down cards are listed too
  EXPECT_STREQ(names[2].szName, "mywifi1");
  EXPECT_STREQ(names[3].szName, "utun3");
  // The array size limits the result, and the return value is the number written, not the number
  // found.
  EXPECT_EQ(net.ListNetCardInfo(names, 2), 2u);

  struct Case {
    // Family 0 asks for IPv4, 1 for IPv6 and 2 for both. The row with 7 expects nothing.
    unsigned family, max;
    std::vector<std::string> want;
  };
  // en5 matches en* but stays out of the address lists because it is down, and utun3 is up but
  // matches no pattern.
  net.NetCardFilter(1, "en*;*wifi*");
  for (const Case &c : {Case{0, 16, {"10.0.0.5", "192.168.1.3", "10.0.0.6"}}, Case{1, 16, {"fe80::1"}},
                        Case{2, 16, {"10.0.0.5", "fe80::1", "192.168.1.3", "10.0.0.6"}},
                        Case{2, 2, {"10.0.0.5", "fe80::1"}}, Case{7, 16, {}}}) {
    PGAddr out[16];
    unsigned n = net.ListIPAddr(out, c.max, c.family);
    std::vector<std::string> got;
    for (unsigned i = 0; i < n; ++i) got.push_back(netTextOf(out[i]));
    EXPECT_EQ(got, c.want) << "family " << c.family;
  }
}

TEST(CPGSysNetTest, CardAddressAndDefaultCard) {
  CPGSysNet net([](std::vector<PGNetIf> &out) {
    out = fakeMachine();
    return true;
  });
  PGAddr a{};
  EXPECT_EQ(net.GetDefNetCardAddr(&a, 0), 0u);  // none set
  ASSERT_EQ(net.SetDefNetCard("en0"), 1u);
  ASSERT_EQ(net.GetDefNetCardAddr(&a, 0), 1u);
  // en0 has two IPv4 addresses, and the first in the list is taken.
  EXPECT_EQ(netTextOf(a), "10.0.0.5");
  EXPECT_EQ(net.GetDefNetCardAddr(&a, 1), 0u);        // IPv6 is not offered
  EXPECT_EQ(net.NetCardGetIPAddr("en5", &a, 0), 0u);  // down
  EXPECT_EQ(net.NetCardGetIPAddr("mywifi1", &a, 0), 1u);
  EXPECT_EQ(netTextOf(a), "192.168.1.3");
  EXPECT_EQ(net.Reserved(), 0u);

  // A name may have 15 characters, which with the terminator makes 16, the size Linux uses for
  // interface names.
  EXPECT_EQ(net.SetDefNetCard("abcdefghijklmnop"), 0u);  // 16 characters
  EXPECT_EQ(net.SetDefNetCard(nullptr), 0u);
  ASSERT_EQ(net.GetDefNetCardAddr(&a, 0), 1u);  // the previous card stays
  EXPECT_EQ(netTextOf(a), "10.0.0.5");
  // Setting a default does not check that the card exists. The unknown name is accepted, and the
  // address lookup below then fails.
  EXPECT_EQ(net.SetDefNetCard("abcdefghijklmno"), 1u);  // 15 characters
  EXPECT_EQ(net.GetDefNetCardAddr(&a, 0), 0u);
}

TEST(CPGSysNetTest, UnreadableCardListGivesNothing) {
  // A source that returns false makes the calls report 0 entries, the same as a machine without
  // cards.
  CPGSysNet net([](std::vector<PGNetIf> &) { return false; });
  PGNetCardInfo names[4];
  PGAddr addrs[4];
  EXPECT_EQ(net.ListNetCardInfo(names, 4), 0u);
  EXPECT_EQ(net.ListIPAddr(addrs, 4, 2), 0u);
  EXPECT_EQ(net.NetCardGetIPAddr("en0", addrs, 0), 0u);
}

TEST(CPGSysNetTest, ProxySetting) {
  CPGSysNet net;
  char addr[32], user[8], pass[8];
  // Old text in the buffer shows that GetProxy writes an empty string when no proxy is set, and
  // does not just leave the buffer alone.
  std::strcpy(addr, "stale");
  ASSERT_EQ(net.GetProxy(0, addr, sizeof addr, user, sizeof user, pass, sizeof pass), 1u);
  EXPECT_STREQ(addr, "");  // none set: empty texts

  net.SetProxy(0, 1, "127.0.0.1:3128", "bob", "pw");
  ASSERT_EQ(net.GetProxy(0, addr, sizeof addr, user, sizeof user, pass, sizeof pass), 1u);
  EXPECT_STREQ(addr, "127.0.0.1:3128");
  EXPECT_STREQ(user, "bob");
  EXPECT_STREQ(pass, "pw");
  // The size includes the terminator, so three characters of text do not fit in 3 bytes and the
  // call returns 0.
  EXPECT_EQ(net.GetProxy(0, addr, sizeof addr, user, 3, pass, sizeof pass), 0u);  // "bob" needs 4
  EXPECT_EQ(net.GetProxy(0, nullptr, 0, user, sizeof user, pass, sizeof pass), 0u);

  // With the enable argument at 0 the texts passed along are not reported back, and the call still
  // succeeds with empty strings.
  net.SetProxy(0, 0, "127.0.0.1:3128", "bob", "pw");  // disabled
  ASSERT_EQ(net.GetProxy(0, addr, sizeof addr, user, sizeof user, pass, sizeof pass), 1u);
  EXPECT_STREQ(addr, "");
  EXPECT_STREQ(pass, "");
  // An empty address counts as no proxy, so the user name is not reported either.
  net.SetProxy(0, 1, "", "bob", "pw");  // enabled without an address
  ASSERT_EQ(net.GetProxy(0, addr, sizeof addr, user, sizeof user, pass, sizeof pass), 1u);
  EXPECT_STREQ(user, "");
}

// Runs body on a thread of its own inside a fresh network namespace, which
// vanishes with the thread. Commands started from that thread (system())
// inherit the namespace.
template <class Body>
bool inPrivateNetns(Body body, std::string *why) {
  bool ran = false;
  // unshare moves just the calling thread to the new namespace. On a thread of its own, the test
  // leaves the network view of the main thread as it was.
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    ran = true;
    body();
  });
  // The thread uses ran, why and body by reference, so it must end before this function returns.
  // The join also makes its write to ran visible here.
  t.join();
  return ran;
}

TEST(CPGSysNetNetnsTest, DummyLinksInANamespace) {
  // Without root this is a failure and not a skip, so a run that could not test the namespace does
  // not look like a pass.
  if (geteuid() != 0) FAIL() << "needs root to create a network namespace";
  ASSERT_EQ(std::system("command -v ip >/dev/null"), 0) << "needs iproute2 (scripts/deps.sh installs it)";
  std::string why;
  bool ran = inPrivateNetns(
      [] {
        // Dummy links where the kernel offers them, else empty bridges.
        const char *setup =
            "mk() { ip link add \"$@\" type dummy 2>/dev/null || ip link add \"$@\" type bridge; } && "
            "mk en0 address 02:11:22:33:44:55 && mk en5 && mk mywifi1 && mk bridge0 && mk utun3 && "
            "ip addr add 10.77.0.1/24 dev en0 && ip addr add 10.77.5.1/24 dev en5 && "
            "ip addr add 10.77.6.1/24 dev mywifi1 && ip addr add 10.77.7.1/24 dev bridge0 && "
            "ip addr add 10.77.8.1/24 dev utun3 && "
            "ip link set en0 up && ip link set mywifi1 up && ip link set bridge0 up && ip link set utun3 up";
        // The steps are chained with &&, so one that fails makes the result nonzero. The assertion
        // leaves the lambda alone, and the test then goes on after inPrivateNetns.
        ASSERT_EQ(std::system(setup), 0);

        // Built without a card source, this object lists the links that the setup commands just
        // made.
        CPGSysNet net;
        PGNetCardInfo names[16];
        unsigned n = net.ListNetCardInfo(names, 16);
        std::vector<std::string> got;
        for (unsigned i = 0; i < n; ++i) got.push_back(names[i].szName);
        // Sorted because the order in which the system lists its links is not part of the check.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"bridge0", "en0", "en5", "mywifi1", "utun3"}));

        net.NetCardFilter(1, "en*; *wifi* ,bridge0");
        PGAddr addrs[16];
        n = net.ListIPAddr(addrs, 16, 0);
        got.clear();
        for (unsigned i = 0; i < n; ++i) got.push_back(netTextOf(addrs[i]));
        std::sort(got.begin(), got.end());
        // en5 is down, utun3 filtered out, loopback is down in a new namespace.
        EXPECT_EQ(got, (std::vector<std::string>{"10.77.0.1", "10.77.6.1", "10.77.7.1"}));

        PGAddr a{};
        ASSERT_EQ(net.NetCardGetIPAddr("en0", &a, 0), 1u);
        EXPECT_EQ(netTextOf(a), "10.77.0.1");

        // The local address choice asks the process-wide default card first.
        PGAddr target{};
        inet_pton(AF_INET, "10.77.6.9", target.ucAddr + 12);
        target.usPort = 9;
        ASSERT_EQ(pgSysNetSetDefNetCard("en0"), 1u);
        PGAddr local{};
        EXPECT_TRUE(pgSelectAddr(&local, &target, 0));
        EXPECT_EQ(netTextOf(local), "10.77.0.1");
        // The default card belongs to the process and not to the namespace, so it is cleared here
        // to keep it from reaching later tests.
        pgSysNetSetDefNetCard("");

        // Twelve hex digits without separators, plus the terminator.
        char mac[13];
        ASSERT_TRUE(CPGSysUti().GetMacAddr(mac, sizeof mac));
        // This is the address given to en0 in the setup commands. The other links were made
        // without a chosen one.
        EXPECT_STREQ(mac, "021122334455");
      },
      &why);
  // Reports a refused unshare together with its system error. Checks inside the body record their
  // own failures.
  EXPECT_TRUE(ran) << why;
}

}  // namespace
