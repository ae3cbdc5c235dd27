#pragma once
// TCP relay tunnel records, and the HTTP texts that open the TCP and HTTP
// tunnels.
//
// Record on the TCP stream (both directions), a 24-byte head then data:
//
//    0  2  BE length of the data, 0..4096
//    2  1  command
//    3  1  flag byte (per command, 0 when not stated)
//    4 16  address bytes as stored in PGAddr (IPv4 in bytes 16..19)
//   20  2  port, BE
//   22  2  PGAddr flag word, BE
//   24  n  data
//
// Commands: 0/1 IPv4 datagram to/from the relay, 2/3 IPv6 datagram,
// 4 -> 5 IPv4 relay-side address request/answer, 6 -> 7 the IPv6 one (the
// answer's flag byte is the relay address mode), 8 push request (flag 1 on,
// 0 off), 9 push notification. A length above 4096 breaks the stream.
//
// Address request data (commands 4 and 6):
//
//    0 16  the server address, as stored;  16 2 port BE;  18 2 flag BE
//   20 64  zero
//   84  4  BE length of the server name including its zero
//   88  n  the name and its zero, zero-padded to a multiple of 4
//
// The name field is written with room 132: at most 127 characters.
//
// HTTP texts, exactly (relay text "a.b.c.d:port" or
// "[X:X:X:X:X:X:X:X]:port", upper-case groups):
//   CONNECT  "CONNECT %s HTTP/1.1\r\nHost:%s\r\nUser-Agent:pgTunnel client 1.0\r\n"
//            "Proxy-Authorization: Basic %s\r\n\r\n" (Base64 of "user:password")
//   GET      "GET / HTTP/1.1\r\nHost:%s\r\nAccept:*/*\r\nUser-Agent:pgTunnel client 1.0\r\n"
//            "Content-Type:*/*\r\nContent-Length:0\r\npgRelay-Cookie:0/0\r\n\r\n"
//   POST     the same head with "Content-Length:1000000000000" and
//            "pgRelay-Cookie:%u/%u" (the GET reply's two numbers)
// Replies: a proxy reply is accepted when its last "HTTP/" status line (at
// most 255 characters) has a code beginning "200" after its first blank;
// a GET reply must carry a "pgRelay-Cookie:" line (at most 255 characters)
// with two decimals separated by "/" (its status is not examined). A head
// ends at the first empty line; the bytes after it start the record stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PGWireAddr.h"

inline constexpr std::size_t kPGTunnelHeadSize = 24;
inline constexpr uint16_t kPGTunnelDataMax = 4096;
inline constexpr std::size_t kPGTunnelNameMax = 127;

enum : uint8_t {
  kPGTunnelData4Out = 0,
  kPGTunnelData4In = 1,
  kPGTunnelData6Out = 2,
  kPGTunnelData6In = 3,
  kPGTunnelAddr4Request = 4,
  kPGTunnelAddr4Answer = 5,
  kPGTunnelAddr6Request = 6,
  kPGTunnelAddr6Answer = 7,
  kPGTunnelPushRequest = 8,
  kPGTunnelPushNotify = 9,
};

struct PGTunnelHead {
  uint16_t length = 0;
  uint8_t cmd = 0;
  uint8_t flag = 0;
  PGAddr addr{};
};
// 24 bytes, 0 for a length above 4096 or a short room.
std::size_t pgTunnelHeadEncode(const PGTunnelHead &head, void *buf, std::size_t room);
// Needs 24 bytes and a length of at most 4096.
bool pgTunnelHeadDecode(const void *data, std::size_t size, PGTunnelHead &out);

// A whole record: head and its data (pointing into the decoded bytes).
struct PGTunnelRecord {
  PGTunnelHead head;
  const uint8_t *data = nullptr;
};
std::size_t pgTunnelRecordEncode(const PGTunnelRecord &rec, void *buf, std::size_t room);
// Needs the head and all of its data; *used (may be null) gets 24 + length.
bool pgTunnelRecordDecode(const void *data, std::size_t size, PGTunnelRecord &out, std::size_t *used);

struct PGTunnelAddrRequest {
  PGAddr server{};
  std::string name;
};
// 84 + the name field; 0 for a name above 127 characters or holding a zero.
std::size_t pgTunnelAddrRequestEncode(const PGTunnelAddrRequest &req, void *buf, std::size_t room);
bool pgTunnelAddrRequestDecode(const void *data, std::size_t size, PGTunnelAddrRequest &out);

// The relay text of an address; empty when it would not fit 128 bytes.
std::string pgTunnelRelayText(const PGAddr &relay);

// ---- Text heads ----

enum class PGHttpHead { Incomplete, Accepted, Refused };

// CONNECT request. Empty for an empty relay text or credentials longer than
// 126 characters.
struct PGTunnelConnect {
  std::string target;  // relay text
  std::string user;
  std::string password;
  bool operator==(const PGTunnelConnect &) const = default;
};
std::string pgTunnelConnectEncode(const PGTunnelConnect &req);
// Reads a whole CONNECT head; Refused unless it is exactly this system's
// request (the credentials are Base64 of "user:password").
PGHttpHead pgTunnelConnectDecode(std::string_view text, PGTunnelConnect &out, std::size_t *headLen);

// Proxy reply to CONNECT: status code only ("HTTP/1.1 %03u ...").
std::string pgTunnelProxyReplyEncode(unsigned status);
// Accepted for a "200" status, Refused for another or none; *headLen (may be
// null) gets the head's size including the empty line.
PGHttpHead pgTunnelProxyReplyDecode(std::string_view text, std::size_t *headLen);

// GET request (cookies "0/0") and POST request (the relay's cookies).
struct PGTunnelHttpRequest {
  bool post = false;
  std::string host;  // relay text
  uint32_t cookie1 = 0;
  uint32_t cookie2 = 0;
  bool operator==(const PGTunnelHttpRequest &) const = default;
};
// Empty for an empty host or a GET with cookies other than 0/0.
std::string pgTunnelHttpRequestEncode(const PGTunnelHttpRequest &req);
PGHttpHead pgTunnelHttpRequestDecode(std::string_view text, PGTunnelHttpRequest &out, std::size_t *headLen);

// GET reply: "HTTP/1.1 <status> OK" and the cookie line.
std::string pgTunnelGetReplyEncode(unsigned status, uint32_t cookie1, uint32_t cookie2);
PGHttpHead pgTunnelGetReplyDecode(std::string_view text, uint32_t &cookie1, uint32_t &cookie2,
                                  std::size_t *headLen);
