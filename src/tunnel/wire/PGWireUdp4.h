#pragma once
// Control messages of the UDP over IPv4 driver (kinds 128..167): hole
// punching, NAT age probe and forwarding through relays.
//
// Every message starts with the common head {0, kind, flag, 0}; addresses
// are 8-byte IPv4 records (PGWireAddr.h), other integers big-endian.
// Offsets below count from the start of the datagram. Bytes not listed are
// sent as zero and ignored on receipt. A decoder refuses a version above 3,
// another kind, and anything shorter than the kind's minimum; it reads
// nothing beyond the fields listed. Kinds 128 and 129 mean something else
// on the LAN driver (PGWireLan.h): these codecs are the UDP4 driver's only.
//
// Every encoder returns the bytes written, 0 when the room is short.

#include <cstddef>
#include <cstdint>

#include "PGWireAddr.h"

enum : uint8_t {
  kPGUdp4Relayed = 128,
  kPGUdp4LoopRequest = 129,
  kPGUdp4LoopReply = 130,
  kPGUdp4NatAgeProbe = 135,
  kPGUdp4NatAgeAnswer = 136,
  kPGUdp4ExtProxyRequest = 143,
  kPGUdp4ExtProxyReply = 146,
  kPGUdp4FwdRequest = 160,
  kPGUdp4FwdReply = 161,
  kPGUdp4FwdNotify = 162,
  kPGUdp4RelayReport = 163,
  kPGUdp4FwdConfirm = 164,
  kPGUdp4FwdActive = 165,
  kPGUdp4FwdData = 166,
  kPGUdp4FwdReject = 167,
};

// True for the kinds a station sends to its server or probe servers (loop
// request 129, proxy request and reply 131/133, NAT age probe 135, full-cone
// notify 140, NAT probe 141, extended proxy request and reply 143/145,
// forwarding request 160, notify 162 and relay report 163): the kinds a
// server-mode driver hands up.
bool pgUdp4ServerBound(uint8_t kind);

// ---- 128, data through a third party: 12-byte prefix, then an engine
// datagram (version at most 3, kind below 128, at least 2 bytes).
//    2  flag: bit 0 remember the forwarding address for that sender
//    4  8  the first sender's public address
//   12  ..  inner datagram
struct PGUdp4Relayed {
  uint8_t flag = 0;
  PGWireAddr4 src;
  const uint8_t *inner = nullptr;
  std::size_t innerLen = 0;
  bool operator==(const PGUdp4Relayed &) const = default;
};
std::size_t pgUdp4RelayedEncode(const PGUdp4Relayed &msg, void *buf, std::size_t room);
bool pgUdp4RelayedDecode(const void *data, std::size_t size, PGUdp4Relayed &out);

// ---- 129 loop request (station -> server, 136 bytes) and 130 loop reply
// (server -> station; at least 44, NAT data from 56, probe servers 4..7
// from 136):
//    2  flag: 129 bit 0 NAT data at 44..55 included; 130 bit 0 NAT report
//       acknowledged, bit 1 forwarding class 3
//    4  8  129 zero; 130 the station's public address
//   12  8  the station's local address
//   20 24  probe servers 1..3
//   44  2  NAT type word (low byte type; bit 8 full cone, 9 server, 10 several IPs)
//   46  1  NAT keep time, seconds
//   47  1  symmetric port rule
//   48  4  same IP, address bytes as carried
//   52  4  rule parameters: rule 5 {0, multiplier, steps, step}; other
//          rules parameter 2 (BE16) then parameter 1 (BE16)
//   56 32  probe servers 4..7
//   88 48  zero
// size is the form: 44 (no NAT data), 56 (NAT data) or 136 (everything);
// the decoder sets it from the length (44..55, 56..135, 136 and more).
struct PGUdp4Loop {
  uint8_t kind = kPGUdp4LoopRequest;
  uint8_t flag = 0;
  uint16_t size = 136;
  PGWireAddr4 pub;
  PGWireAddr4 local;
  PGWireAddr4 probe[7];
  uint16_t natType = 0;
  uint8_t natKeep = 0;
  uint8_t rule = 0;
  uint8_t sameIp[4] = {};
  uint8_t param[4] = {};
  bool operator==(const PGUdp4Loop &) const = default;
};
std::size_t pgUdp4LoopEncode(const PGUdp4Loop &msg, void *buf, std::size_t room);
bool pgUdp4LoopDecode(const void *data, std::size_t size, PGUdp4Loop &out);

// ---- Address-only messages: the head, then up to five 8-byte records at
// 4, 12, 20, 28 and 36. Size sent = minimum accepted:
//   131..134 proxy exchange, 44: requester public, requester local, zero,
//            target, target local
//   137/138 connect exchange, 44: sender public, sender local, the address
//            this copy is sent to (138: the requester's actual address),
//            the receiver as the sender knows it (138: the answerer's
//            public), zero (138: the answerer's local)
//   139/140 full-cone test, 20: the sender's public, the target
//   141/142 NAT probe and report, 12: the public / mapped address
//   147/148 extended connect, 36: the address this copy is sent to (148:
//            requester's actual), requester public, target, local
//   149/150 echo, 20: the sender's public, the receiver as known
//   151/152 local connect, 36: zero (152: requester's actual), requester
//            public, target public, the sender's local
struct PGUdp4AddrMsg {
  uint8_t kind = 0;
  uint8_t flag = 0;
  PGWireAddr4 addr[5];
  bool operator==(const PGUdp4AddrMsg &) const = default;
};
// Record count of an address-only kind, 0 for any other kind.
unsigned pgUdp4AddrMsgCount(uint8_t kind);
// Size sent (and minimum accepted) of an address-only kind, 0 otherwise.
std::size_t pgUdp4AddrMsgSize(uint8_t kind);
std::size_t pgUdp4AddrMsgEncode(const PGUdp4AddrMsg &msg, void *buf, std::size_t room);
bool pgUdp4AddrMsgDecode(const void *data, std::size_t size, PGUdp4AddrMsg &out);

// ---- 135 NAT age probe and 136 answer, 12 bytes:
//    2  2  zero
//    4  4  sequence number
//    8  4  keep time in seconds (the delay after which to answer)
struct PGUdp4NatAge {
  uint8_t kind = kPGUdp4NatAgeProbe;
  uint32_t seq = 0;
  uint32_t keep = 0;
  bool operator==(const PGUdp4NatAge &) const = default;
};
std::size_t pgUdp4NatAgeEncode(const PGUdp4NatAge &msg, void *buf, std::size_t room);
bool pgUdp4NatAgeDecode(const void *data, std::size_t size, PGUdp4NatAge &out);

// ---- 143..146 extended proxy exchange, 180 bytes (84 accepted and
// answered with 84):
//    2  flag: bit 0 (145) list mismatch, send again; bit 1 prediction
//       parameters at 116..119; bit 2 set in every 145
//    4  8  filled by the server (146: this station on that path)
//   12  8  requester's public
//   20  8  target as the requester knows it
//   28 24  requester's candidates (up to 3)
//   52 24  143/144 target addresses the requester knows; 145/146 the
//          target's own candidates
//   76  2  requester's NAT type word;  78 1 rule;  79 1 keep time
//   80  2  target's NAT type word;     82 1 rule;  83 1 keep time
//   84  8  requester's local            (180-byte form)
//  100  8  target's local (145/146)     (180-byte form)
//  116  1  143/144 requester's exchange state; 145/146 target's acceptance
//  117  1  requester's port step; 118 1 range count; 119 1 sockets per peer
struct PGUdp4ExtProxy {
  uint8_t kind = kPGUdp4ExtProxyRequest;
  uint8_t flag = 0;
  bool full = true;  // the 180-byte form
  PGWireAddr4 server;
  PGWireAddr4 reqPub;
  PGWireAddr4 target;
  PGWireAddr4 reqCand[3];
  PGWireAddr4 list[3];
  uint16_t reqNatType = 0;
  uint8_t reqRule = 0;
  uint8_t reqKeep = 0;
  uint16_t tgtNatType = 0;
  uint8_t tgtRule = 0;
  uint8_t tgtKeep = 0;
  PGWireAddr4 reqLocal;
  PGWireAddr4 tgtLocal;
  uint8_t state = 0;
  uint8_t portStep = 0;
  uint8_t rangeCount = 0;
  uint8_t sockPerPeer = 0;
  bool operator==(const PGUdp4ExtProxy &) const = default;
};
std::size_t pgUdp4ExtProxyEncode(const PGUdp4ExtProxy &msg, void *buf, std::size_t room);
bool pgUdp4ExtProxyDecode(const void *data, std::size_t size, PGUdp4ExtProxy &out);

// ---- 160 FwdRequest, 48 bytes (byte 2 = 1):
//    4  8  requester's public;  12 8 the peer to reach;  20 8 the entry's
//          current relay (zero for a new one)
//   28  4  entry handle (index << 16 | stamp);  32 1 the peer's class byte
struct PGUdp4FwdRequest {
  uint8_t flag = 1;
  PGWireAddr4 pub;
  PGWireAddr4 peer;
  PGWireAddr4 relay;
  uint32_t handle = 0;
  uint8_t peerClass = 0;
  bool operator==(const PGUdp4FwdRequest &) const = default;
};
std::size_t pgUdp4FwdRequestEncode(const PGUdp4FwdRequest &msg, void *buf, std::size_t room);
bool pgUdp4FwdRequestDecode(const void *data, std::size_t size, PGUdp4FwdRequest &out);

// ---- 161 FwdReply, at least 32 bytes (48 with the class byte):
//   12  8  the peer the request was about;  20 8 relay (zero: refused)
//   28  4  the entry handle from the request
//   32  1  relay class byte; 3 when the reply is shorter than 48
struct PGUdp4FwdReply {
  uint8_t flag = 0;
  bool full = true;  // the 48-byte form
  PGWireAddr4 peer;
  PGWireAddr4 relay;
  uint32_t handle = 0;
  uint8_t relayClass = 3;
  bool operator==(const PGUdp4FwdReply &) const = default;
};
std::size_t pgUdp4FwdReplyEncode(const PGUdp4FwdReply &msg, void *buf, std::size_t room);
bool pgUdp4FwdReplyDecode(const void *data, std::size_t size, PGUdp4FwdReply &out);

// ---- 162 FwdNotify, 60 bytes, 44 accepted (byte 2 = 1):
//    4  8  notifying station's public;  12 8 the station notified;
//   20  8  relay;  28 16 the RC4 key;  44 1 relay class byte (3 when shorter)
struct PGUdp4FwdNotify {
  uint8_t flag = 1;
  bool full = true;  // the 60-byte form
  PGWireAddr4 notifier;
  PGWireAddr4 notified;
  PGWireAddr4 relay;
  uint8_t key[16] = {};
  uint8_t relayClass = 3;
  bool operator==(const PGUdp4FwdNotify &) const = default;
};
std::size_t pgUdp4FwdNotifyEncode(const PGUdp4FwdNotify &msg, void *buf, std::size_t room);
bool pgUdp4FwdNotifyDecode(const void *data, std::size_t size, PGUdp4FwdNotify &out);

// ---- 163 RelayReport, 52 bytes (byte 2 = 1), station -> server:
//    4  4  relay-control status
//    8  1  0 station report; 3 pair report; 7 pair with both addresses known
//    9  1  this station's NAT class
//   10  4  zero
//   14  2  most pairs (setting 4)
//   16  4  spare relay rate, bytes per second
//   20 16  zero
//   36  8  pair endpoint A;  44 8 pair endpoint B (pair report only)
struct PGUdp4RelayReport {
  uint8_t flag = 1;
  uint32_t status = 0;
  uint8_t reportKind = 0;
  uint8_t natClass = 0;
  uint16_t maxPairs = 0;
  uint32_t spareRate = 0;
  PGWireAddr4 a;
  PGWireAddr4 b;
  bool operator==(const PGUdp4RelayReport &) const = default;
};
std::size_t pgUdp4RelayReportEncode(const PGUdp4RelayReport &msg, void *buf, std::size_t room);
bool pgUdp4RelayReportDecode(const void *data, std::size_t size, PGUdp4RelayReport &out);

// ---- 164 FwdConfirm, at least 24 bytes (40 with the option byte):
//    4  8  endpoint A;  12 8 endpoint B;  20 4 result (non-zero confirms)
//   24  1  (40-byte form) bit 0: match the pair even with incomplete addresses
struct PGUdp4FwdConfirm {
  uint8_t flag = 0;
  bool full = false;  // the 40-byte form
  PGWireAddr4 a;
  PGWireAddr4 b;
  uint32_t result = 0;
  uint8_t option = 0;
  bool operator==(const PGUdp4FwdConfirm &) const = default;
};
std::size_t pgUdp4FwdConfirmEncode(const PGUdp4FwdConfirm &msg, void *buf, std::size_t room);
bool pgUdp4FwdConfirmDecode(const void *data, std::size_t size, PGUdp4FwdConfirm &out);

// ---- 165 FwdActive, 68 bytes (28..67 is the short form, sent as 28):
//    2  flag: bit 0 the sender's entry is active, bit 1 keep-alive, bit 2 stop
//    4  8  sending endpoint;  12 8 the other endpoint;  20 8 relay
//   28  4  datagrams sent;  32 4 datagrams received (68-byte form)
struct PGUdp4FwdActive {
  uint8_t flag = 0;
  bool full = true;
  PGWireAddr4 sender;
  PGWireAddr4 other;
  PGWireAddr4 relay;
  uint32_t sent = 0;
  uint32_t received = 0;
  bool operator==(const PGUdp4FwdActive &) const = default;
};
std::size_t pgUdp4FwdActiveEncode(const PGUdp4FwdActive &msg, void *buf, std::size_t room);
bool pgUdp4FwdActiveDecode(const void *data, std::size_t size, PGUdp4FwdActive &out);

// ---- 166 FwdData, 40 bytes + payload:
//    4  8  sending endpoint;  12 8 receiving endpoint;  20 8 relay
//   28 12  zero
//   40  ..  the engine datagram, RC4-encrypted with the entry's key
struct PGUdp4FwdData {
  uint8_t flag = 0;
  PGWireAddr4 sender;
  PGWireAddr4 receiver;
  PGWireAddr4 relay;
  const uint8_t *payload = nullptr;
  std::size_t payloadLen = 0;
  bool operator==(const PGUdp4FwdData &) const = default;
};
std::size_t pgUdp4FwdDataEncode(const PGUdp4FwdData &msg, void *buf, std::size_t room);
bool pgUdp4FwdDataDecode(const void *data, std::size_t size, PGUdp4FwdData &out);

// ---- 167 FwdReject, 32 bytes from a relay, 20 as the answer to a short 165:
//    4  8  the endpoint that was wanted (short answer: the 165's bytes 4..11)
//   12  8  the rejecting station's public address
// The reject handler acts only on the 32-byte form (full).
struct PGUdp4FwdReject {
  uint8_t flag = 0;
  bool full = true;
  PGWireAddr4 wanted;
  PGWireAddr4 rejecter;
  bool operator==(const PGUdp4FwdReject &) const = default;
};
std::size_t pgUdp4FwdRejectEncode(const PGUdp4FwdReject &msg, void *buf, std::size_t room);
bool pgUdp4FwdRejectDecode(const void *data, std::size_t size, PGUdp4FwdReject &out);
