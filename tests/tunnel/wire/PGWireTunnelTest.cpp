// Golden vectors of the relay tunnel records and the exact HTTP texts.
#include "PGWireTunnel.h"

#include <cstring>

#include "WireTestKit.h"

using namespace wiretest;

namespace {

// Compares the data by content, because a record points at its bytes. Each data pointer must cover
// its own head.length bytes.
bool sameRecord(const PGTunnelRecord &a, const PGTunnelRecord &b) {
  return a.head.length == b.head.length && a.head.cmd == b.head.cmd && a.head.flag == b.head.flag &&
         a.head.addr == b.head.addr &&
         Bytes(a.data, a.data + a.head.length) == Bytes(b.data, b.data + b.head.length);
}

bool sameHead(const PGTunnelHead &a, const PGTunnelHead &b) {
  return a.length == b.length && a.cmd == b.cmd && a.flag == b.flag && a.addr == b.addr;
}

// Builds 2001:db8::1, which fills all 16 address bytes, whereas v4 sets just the last four and
// leaves twelve zeros before them.
PGAddr six(uint16_t port) {
  PGAddr a{};
  const uint8_t ip[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::memcpy(a.ucAddr, ip, 16);
  a.usPort = port;
  return a;
}

}  // namespace

TEST(PGWireTunnelTest, RecordHeadAndRecord) {
  const Bytes data = hex("00 05 01 02");
  PGTunnelRecord rec;
  // The record has no data size of its own; head.length, 4 here, must match the bytes that data
  // points at.
  rec.head = {4, kPGTunnelData4Out, 0, v4(198, 18, 0, 2, 7781)};
  rec.data = data.data();
  // The head is 24 bytes: length, command, flag, a 16-byte address, port and address flag. With 4
  // bytes of data the record is 28 long, and the minimum equals that because a record must be
  // complete to decode.
  const Bytes vec = hex("00 04 | 00 | 00 | z12 c6 12 00 02 | 1e 65 | 00 00 | 00 05 01 02");
  goldenWith(
      rec, vec, vec.size(), pgTunnelRecordEncode,
      [](const void *p, std::size_t n, PGTunnelRecord &out) {
        // Adapts the four-argument decoder to the shape goldenWith calls, and shows that the
        // consumed count may be null.
        return pgTunnelRecordDecode(p, n, out, nullptr);
      },
      sameRecord);
  std::size_t used = 0;
  PGTunnelRecord out;
  // With two records back to back the decoder takes the first and reports 28 bytes used, which is
  // how far a stream reader has to advance.
  const Bytes two = cat({vec, vec});
  ASSERT_TRUE(pgTunnelRecordDecode(two.data(), two.size(), out, &used));
  EXPECT_EQ(used, 28u);

  // An address answer: command 5, flag byte = relay address mode 2.
  goldenWith(PGTunnelHead{0, kPGTunnelAddr4Answer, 2, v4(198, 18, 0, 77, 50000)},
             hex("00 00 | 05 | 02 | z12 c6 12 00 4d | c3 50 | 00 00"), 24, pgTunnelHeadEncode,
             pgTunnelHeadDecode, sameHead);
}

TEST(PGWireTunnelTest, LengthLimitIs4096) {
  PGTunnelHead head;
  // 0x1000 is 4096, the largest length allowed. The head decodes although none of its data is
  // there; just the record decoder asks for that.
  EXPECT_TRUE(pgTunnelHeadDecode(hex("10 00 01 00 | z20").data(), 24, head));
  EXPECT_EQ(head.length, 4096);
  EXPECT_FALSE(pgTunnelHeadDecode(hex("10 01 01 00 | z20").data(), 24, head));
  head.length = 4097;
  // encode offers 8192 bytes of room, so the empty result comes from the length limit and not from
  // a lack of space.
  EXPECT_EQ(encode(head, pgTunnelHeadEncode).size(), 0u);
  // A head whose data has not all arrived is no record yet.
  PGTunnelRecord rec;
  const Bytes partial = hex("00 04 01 00 | z20 | 00 05 01");
  // 27 bytes arrived, 24 of head and 3 of the 4 announced.
  EXPECT_FALSE(pgTunnelRecordDecode(partial.data(), partial.size(), rec, nullptr));
}

TEST(PGWireTunnelTest, AddressRequestData) {
  PGTunnelAddrRequest req;
  req.server = v4(198, 18, 0, 1, 7781);
  req.name = "node";
  // The server address takes 20 bytes, 64 zeros follow, and the length sits at byte 84. It counts
  // the terminating zero, so "node" gives 5, and the name is then zero-filled to 8 bytes.
  const Bytes vec = hex("z12 c6 12 00 01 | 1e 65 | 00 00 | z64 | 00 00 00 05 | 6e 6f 64 65 00 00 00 00");
  goldenWith(req, vec, vec.size(), pgTunnelAddrRequestEncode, pgTunnelAddrRequestDecode,
             [](const PGTunnelAddrRequest &a, const PGTunnelAddrRequest &b) {
               return a.server == b.server && a.name == b.name;
             });
  // 127 characters and the zero make 128, which needs no filling: 84 + 4 + 128 = 216 bytes. One
  // character more is refused.
  req.name = std::string(127, 'n');
  EXPECT_EQ(encode(req, pgTunnelAddrRequestEncode).size(), 84u + 4 + 128);
  req.name.push_back('n');
  EXPECT_EQ(encode(req, pgTunnelAddrRequestEncode).size(), 0u);
}

TEST(PGWireTunnelTest, RelayTexts) {
  EXPECT_EQ(pgTunnelRelayText(v4(198, 18, 0, 3, 443)), "198.18.0.3:443");
  // IPv6 text is bracketed, in upper case, without leading zeros in a group, and runs of zero
  // groups are written out instead of being shortened to "::".
  EXPECT_EQ(pgTunnelRelayText(six(443)), "[2001:DB8:0:0:0:0:0:1]:443");
}

TEST(PGWireTunnelTest, ConnectRequestExactly) {
  const PGTunnelConnect req{"198.18.0.3:443", "u", "p"};
  const std::string text =
      "CONNECT 198.18.0.3:443 HTTP/1.1\r\nHost:198.18.0.3:443\r\nUser-Agent:pgTunnel client 1.0\r\n"
      "Proxy-Authorization: Basic dTpw\r\n\r\n";
  EXPECT_EQ(pgTunnelConnectEncode(req), text);
  PGTunnelConnect back;
  std::size_t head = 0;
  // The trailing "rest" stands for tunnel bytes that arrive with the request; the reported head
  // size must leave them out so that the caller can pass them on.
  ASSERT_EQ(pgTunnelConnectDecode(text + "rest", back, &head), PGHttpHead::Accepted);
  EXPECT_EQ(back, req);
  EXPECT_EQ(head, text.size());
  // Neither user nor password: the Base64 of a lone colon.
  EXPECT_NE(pgTunnelConnectEncode({"198.18.0.3:443", "", ""}).find("Basic Og==\r\n"), std::string::npos);
  EXPECT_EQ(pgTunnelConnectEncode({"", "u", "p"}), "");
  // 100 + 26 characters and the colon make 127 bytes of credentials, which the encoder refuses by
  // returning an empty text.
  EXPECT_EQ(pgTunnelConnectEncode({"198.18.0.3:443", std::string(100, 'u'), std::string(26, 'p')}), "");
  // Without the last CRLF the blank line is missing, so the answer is Incomplete and the caller
  // may read on. Refused, as for the GET below, is final.
  EXPECT_EQ(pgTunnelConnectDecode(text.substr(0, text.size() - 2), back, nullptr), PGHttpHead::Incomplete);
  EXPECT_EQ(pgTunnelConnectDecode("GET / HTTP/1.1\r\n\r\n", back, nullptr), PGHttpHead::Refused);
}

TEST(PGWireTunnelTest, ProxyReplies) {
  struct Row {
    std::string text;
    PGHttpHead result;
    // Compared for accepted rows alone. It counts through the blank line: the first row is 35 + 2
    // + 2 = 39, without the "XY" that follows.
    std::size_t head;
  } rows[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\nXY", PGHttpHead::Accepted, 39},
      {"HTTP/1.0 200 OK\r\nVia: proxy\r\n\r\n", PGHttpHead::Accepted, 31},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", PGHttpHead::Refused, 0},
      {"HTTP/1.1 200 OK\r\n", PGHttpHead::Incomplete, 0},
      {"\r\n", PGHttpHead::Refused, 0},
      {"Server: x\r\n\r\n", PGHttpHead::Refused, 0},
      {"HTTP/1.1 407 No\r\nHTTP/1.1 200 OK\r\n\r\n", PGHttpHead::Accepted, 36},
      {"HTTP/1.1 200 " + std::string(250, 'x') + "\r\n\r\n", PGHttpHead::Refused, 0},
      {std::string(9000, 'h'), PGHttpHead::Refused, 0},
  };
  // The less obvious rows: a later 200 line overrides an earlier 407, a status line of 263
  // characters is refused despite its 200, and 9000 bytes without a line end are refused instead
  // of being awaited forever.
  for (const Row &r : rows) {
    std::size_t head = 0;
    EXPECT_EQ(pgTunnelProxyReplyDecode(r.text, &head), r.result) << r.text.substr(0, 40);
    if (r.result == PGHttpHead::Accepted) {
      EXPECT_EQ(head, r.head) << r.text.substr(0, 40);
    }
  }
  EXPECT_EQ(pgTunnelProxyReplyDecode(pgTunnelProxyReplyEncode(200), nullptr), PGHttpHead::Accepted);
  EXPECT_EQ(pgTunnelProxyReplyDecode(pgTunnelProxyReplyEncode(407), nullptr), PGHttpHead::Refused);
}

TEST(PGWireTunnelTest, GetAndPostRequestsExactly) {
  const std::string get =
      "GET / HTTP/1.1\r\nHost:198.18.0.3:80\r\nAccept:*/*\r\nUser-Agent:pgTunnel client 1.0\r\n"
      "Content-Type:*/*\r\nContent-Length:0\r\npgRelay-Cookie:0/0\r\n\r\n";
  const std::string post =
      "POST / HTTP/1.1\r\nHost:198.18.0.3:80\r\nAccept:*/*\r\nUser-Agent:pgTunnel client 1.0\r\n"
      "Content-Type:*/*\r\nContent-Length:1000000000000\r\npgRelay-Cookie:12/34\r\n\r\n";
  // The fields are the POST switch, the host and the two cookies. The GET carries 0/0 and a length
  // of 0; the POST carries its cookies and a length of 1000000000000.
  const PGTunnelHttpRequest getReq{false, "198.18.0.3:80", 0, 0};
  const PGTunnelHttpRequest postReq{true, "198.18.0.3:80", 12, 34};
  EXPECT_EQ(pgTunnelHttpRequestEncode(getReq), get);
  EXPECT_EQ(pgTunnelHttpRequestEncode(postReq), post);
  // One decoder serves both methods, so it has to recover the POST switch from the text as well as
  // the cookies.
  for (const auto &[text, req] : {std::pair{get, getReq}, std::pair{post, postReq}}) {
    PGTunnelHttpRequest back;
    std::size_t head = 0;
    ASSERT_EQ(pgTunnelHttpRequestDecode(text, back, &head), PGHttpHead::Accepted);
    EXPECT_EQ(back, req);
    EXPECT_EQ(head, text.size());
  }
  // A GET with a cookie that is not zero encodes to nothing.
  EXPECT_EQ(pgTunnelHttpRequestEncode({false, "198.18.0.3:80", 1, 0}), "");
  PGTunnelHttpRequest back;
  std::string wrongLength = post;
  // The decoder insists on the fixed length for a POST, so the same request with a length of 0 is
  // refused.
  wrongLength.replace(wrongLength.find("1000000000000"), 13, "0");
  EXPECT_EQ(pgTunnelHttpRequestDecode(wrongLength, back, nullptr), PGHttpHead::Refused);
}

TEST(PGWireTunnelTest, GetReplyCookies) {
  struct Row {
    std::string text;
    PGHttpHead result;
    uint32_t c1, c2;
  } rows[] = {
      {"HTTP/1.1 200 OK\r\npgRelay-Cookie:7/9\r\n\r\n", PGHttpHead::Accepted, 7, 9},
      {"HTTP/1.1 404 Not Found\r\npgRelay-Cookie: 4294967295/ 1\r\n\r\n", PGHttpHead::Accepted, 4294967295u,
       1},
      {"HTTP/1.1 200 OK\r\n\r\n", PGHttpHead::Refused, 0, 0},
      {"HTTP/1.1 200 OK\r\npgRelay-Cookie:7\r\n\r\n", PGHttpHead::Refused, 0, 0},
      {"HTTP/1.1 200 OK\r\npgRelay-Cookie:/9\r\n\r\n", PGHttpHead::Refused, 0, 0},
      {"HTTP/1.1 200 OK\r\npgRelay-Cookie:4294967296/1\r\n\r\n", PGHttpHead::Refused, 0, 0},
      {"HTTP/1.1 200 OK\r\npgRelay-Cookie:1/2\r\n", PGHttpHead::Incomplete, 0, 0},
  };
  // The status code does not matter here, as the 404 row is accepted for its cookies. Blanks
  // before a number are skipped, both numbers must be present, and 4294967296 is refused instead
  // of wrapping to 0.
  for (const Row &r : rows) {
    uint32_t c1 = 0, c2 = 0;
    EXPECT_EQ(pgTunnelGetReplyDecode(r.text, c1, c2, nullptr), r.result) << r.text;
    if (r.result == PGHttpHead::Accepted) {
      EXPECT_EQ(c1, r.c1);
      EXPECT_EQ(c2, r.c2);
    }
  }
  uint32_t c1 = 0, c2 = 0;
  // The encoder's own text must be readable by the decoder, with the cookies in the same order.
  EXPECT_EQ(pgTunnelGetReplyDecode(pgTunnelGetReplyEncode(200, 5, 6), c1, c2, nullptr), PGHttpHead::Accepted);
  EXPECT_EQ(c1, 5u);
  EXPECT_EQ(c2, 6u);
}
