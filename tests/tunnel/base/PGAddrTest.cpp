#include "PGAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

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
  const PGAddr c = v4("9.255.255.255", 9999), d = v4("10.0.0.0", 1);
  EXPECT_EQ(pgAddrCompare(&c, &d), -1);
  const PGAddr e = v4("10.0.0.1", 80, 7);
  EXPECT_EQ(pgAddrCompare(&a, &e), 0) << "the flag word is ignored";
  PGAddr six{};
  six.ucAddr[0] = 0x20;  // a higher first word, same last word
  std::memcpy(six.ucAddr + 12, a.ucAddr + 12, 4);
  six.usPort = 80;
  EXPECT_EQ(pgAddrCompare(&a, &six), -1);
}

}  // namespace
