// Golden vectors of the UDP over IPv4 control messages, typed from their
// byte tables, and the inputs each decoder must refuse.
#include "PGWireUdp4.h"

#include "WireTestKit.h"

using namespace wiretest;

namespace {

// The addresses of the vectors, as typed below.
const PGWireAddr4 A = pgWireAddr4(10, 0, 0, 1, 1000);        // 0a000001 03e8 0000
// An address takes 8 bytes on the wire, high byte first: 4 of IP, 2 of port and 2 of flag. Port
// 7781 is 0x1e65.
const PGWireAddr4 B = pgWireAddr4(198, 18, 0, 2, 7781);      // c6120002 1e65 0000
const PGWireAddr4 C = pgWireAddr4(192, 168, 1, 9, 5000);     // c0a80109 1388 0000
// The nonzero flag makes a codec that drops the last two address bytes fail its vector.
const PGWireAddr4 D = pgWireAddr4(198, 18, 5, 6, 40000, 2);  // c6120506 9c40 0002
// The macros are string literals, so the compiler joins them with the hex text around them. Each
// one must be kept equal to the constant of the same letter, because golden compares the two.
#define VA "0a000001 03e8 0000"
#define VB "c6120002 1e65 0000"
#define VC "c0a80109 1388 0000"
#define VD "c6120506 9c40 0002"

}  // namespace

TEST(PGWireUdp4Test, RelayedThroughThirdParty) {
  const Bytes inner = hex("00 01 0f 00");
  PGUdp4Relayed msg;
  msg.flag = 1;
  msg.src = B;
  // The message points at the inner datagram without owning it, so inner has to outlive msg.
  msg.inner = inner.data();
  msg.innerLen = inner.size();
  // The minimum of 14 is 4 bytes of head, 8 of address and 2 of inner datagram, just enough to
  // check the inner version and kind.
  goldenWith(msg, hex("00 80 01 00 |" VB "| 00 01 0f 00"), 14, pgUdp4RelayedEncode, pgUdp4RelayedDecode,
             [](const PGUdp4Relayed &a, const PGUdp4Relayed &b) {
               return a.flag == b.flag && a.src == b.src &&
                      Bytes(a.inner, a.inner + a.innerLen) == Bytes(b.inner, b.inner + b.innerLen);
             });
  // Both inputs have the accepted length of 14, so the inner bytes cause the refusal: version 4 in
  // the first, and in the second kind 0x80, a relayed message inside a relayed message.
  for (const char *bad : {"00 80 01 00 |" VB "| 04 01", "00 80 01 00 |" VB "| 00 80"}) {
    const Bytes vec = hex(bad);
    PGUdp4Relayed out;
    EXPECT_FALSE(pgUdp4RelayedDecode(vec.data(), vec.size(), out)) << bad;
  }
}

TEST(PGWireUdp4Test, LoopRequestAndRepliesInAllThreeForms) {
  PGUdp4Loop req;
  req.kind = kPGUdp4LoopRequest;
  req.flag = 1;
  // size chooses the form that the encoder writes: 44, 56 or 136 bytes. The decoder sets it from
  // the received length, so it takes part in the comparison too.
  req.size = 136;
  req.local = C;
  req.probe[0] = B;
  req.probe[1] = pgWireAddr4(198, 18, 5, 6, 40000, 1);  // given up
  // probe[3] does not follow probe[2] on the wire. The first three probes end at byte 44, the 12
  // bytes of NAT data come next, and probe[3] starts at byte 56.
  req.probe[3] = A;
  req.natType = 0x0103;
  req.natKeep = 15;
  req.rule = 5;
  // sameIp[2] and param[0] are left at zero and show up as the 00 in "c6 12 00 02" and the leading
  // 00 in "00 02 03 1f".
  req.sameIp[0] = 0xc6;
  req.sameIp[1] = 0x12;
  req.sameIp[3] = 0x02;
  req.param[1] = 2;
  req.param[2] = 3;
  req.param[3] = 31;
  golden(req,
         hex("00 81 01 00 | z8 |" VC "|" VB "| c6120506 9c40 0001 | z8"
             "| 01 03 | 0f | 05 | c6 12 00 02 | 00 02 03 1f"
             "|" VA "| z24 | z48"),
         44, pgUdp4LoopEncode, pgUdp4LoopDecode);

  PGUdp4Loop shortReply;
  shortReply.kind = kPGUdp4LoopReply;
  shortReply.flag = 3;
  // 44 bytes hold the head, the public and local addresses and three probes: 4 + 5 * 8.
  shortReply.size = 44;
  shortReply.pub = B;
  shortReply.local = C;
  shortReply.probe[0] = A;
  golden(shortReply, hex("00 82 03 00 |" VB "|" VC "|" VA "| z16"), 44, pgUdp4LoopEncode, pgUdp4LoopDecode);

  PGUdp4Loop natReply = shortReply;
  // Adds 12 bytes to the short reply: NAT type (2), keep time (1), rule (1), sameIp (4) and param
  // (4). The minimum stays 44, since a cut message falls back to the short form.
  natReply.size = 56;
  natReply.natType = 2;
  natReply.natKeep = 60;
  natReply.rule = 1;
  natReply.sameIp[0] = 0xc6;
  natReply.sameIp[1] = 0x12;
  natReply.sameIp[3] = 0x02;
  natReply.param[1] = 0x04;
  natReply.param[2] = 0x1e;
  natReply.param[3] = 0x70;
  golden(natReply,
         hex("00 82 03 00 |" VB "|" VC "|" VA "| z16 | 00 02 | 3c | 01 | c6 12 00 02 | 00 04 1e 70"), 44,
         pgUdp4LoopEncode, pgUdp4LoopDecode);
}

TEST(PGWireUdp4Test, LoopFormFollowsTheLength) {
  // 55 bytes: no NAT data; 135: NAT data but not probe servers 4..7.
  const Bytes full = encode(PGUdp4Loop{}, pgUdp4LoopEncode);
  ASSERT_EQ(full.size(), 136u);
  struct Row {
    std::size_t len;
    uint16_t form;
  } rows[] = {{44, 44}, {55, 44}, {56, 56}, {135, 56}, {136, 136}, {200, 136}};
  for (const Row &r : rows) {
    Bytes vec = full;
    // Cuts the full message, or for 200 extends it with zeros.
    vec.resize(r.len);
    PGUdp4Loop out;
    ASSERT_TRUE(pgUdp4LoopDecode(vec.data(), vec.size(), out)) << r.len;
    // size reports the form and not the received length: 55 bytes read as 44 and 200 bytes as 136.
    EXPECT_EQ(out.size, r.form) << r.len;
  }
}

TEST(PGWireUdp4Test, AddressOnlyKinds) {
  struct Row {
    uint8_t kind;
    uint8_t flag;
    // The position in the list is the field's position on the wire; {} is an empty address and
    // appears as z8.
    std::vector<PGWireAddr4> addrs;
    const char *vec;
  } rows[] = {
      {131, 0, {B, C, {}, D, A}, "00 83 00 00 |" VB "|" VC "| z8 |" VD "|" VA},
      {134, 0, {B, C, {}, D, A}, "00 86 00 00 |" VB "|" VC "| z8 |" VD "|" VA},
      {137, 1, {B, C, D, A, {}}, "00 89 01 00 |" VB "|" VC "|" VD "|" VA "| z8"},
      {138, 2, {B, C, D, A, C}, "00 8a 02 00 |" VB "|" VC "|" VD "|" VA "|" VC},
      {139, 0, {B, A}, "00 8b 00 00 |" VB "|" VA},
      {140, 0, {B, A}, "00 8c 00 00 |" VB "|" VA},
      {141, 0, {B}, "00 8d 00 00 |" VB},
      {142, 0, {D}, "00 8e 00 00 |" VD},
      {147, 0, {A, B, D, C}, "00 93 00 00 |" VA "|" VB "|" VD "|" VC},
      {148, 0, {A, B, D, C}, "00 94 00 00 |" VA "|" VB "|" VD "|" VC},
      {149, 0, {B, D}, "00 95 00 00 |" VB "|" VD},
      {150, 0, {B, D}, "00 96 00 00 |" VB "|" VD},
      {151, 0, {{}, B, D, C}, "00 97 00 00 | z8 |" VB "|" VD "|" VC},
      {152, 0, {A, B, D, C}, "00 98 00 00 |" VA "|" VB "|" VD "|" VC},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(int(r.kind));
    PGUdp4AddrMsg msg;
    msg.kind = r.kind;
    msg.flag = r.flag;
    // Slots beyond the row's list keep their default, which the equality check also compares.
    for (std::size_t i = 0; i < r.addrs.size(); ++i) msg.addr[i] = r.addrs[i];
    const Bytes vec = hex(r.vec);
    // The size is 4 + 8 * the number of addresses, such as 20 bytes for the two of kind 139. It is
    // also the minimum, so no address may be missing.
    EXPECT_EQ(pgUdp4AddrMsgSize(r.kind), vec.size());
    golden(msg, vec, vec.size(), pgUdp4AddrMsgEncode, pgUdp4AddrMsgDecode);
    // Bytes beyond the fields are ignored on receipt.
    const Bytes longer = cat({vec, hex("ff ff ff ff ff ff ff ff")});
    PGUdp4AddrMsg back;
    ASSERT_TRUE(pgUdp4AddrMsgDecode(longer.data(), longer.size(), back));
    // The 8 extra bytes are as long as one more address. For kind 139 they must not end up in
    // addr[2], which would make back differ from msg.
    EXPECT_EQ(back, msg);
  }
  // These kinds are not plain address lists; 129, 135, 143 and 160, for instance, have codecs of
  // their own. A count of 0 marks them, and the encoder then writes nothing.
  for (uint8_t kind : {128, 129, 130, 135, 136, 143, 146, 153, 160}) {
    EXPECT_EQ(pgUdp4AddrMsgCount(kind), 0u) << int(kind);
    PGUdp4AddrMsg msg;
    msg.kind = kind;
    EXPECT_EQ(encode(msg, pgUdp4AddrMsgEncode).size(), 0u) << int(kind);
  }
}

TEST(PGWireUdp4Test, NatAgeProbeAndAnswer) {
  // Three 4-byte units make 12 bytes: the head, then the two numbers, high byte first. The answer
  // below uses 0x01020304 so that a swapped byte order would show.
  golden(PGUdp4NatAge{kPGUdp4NatAgeProbe, 7, 60}, hex("00 87 00 00 | 00 00 00 07 | 00 00 00 3c"), 12,
         pgUdp4NatAgeEncode, pgUdp4NatAgeDecode);
  golden(PGUdp4NatAge{kPGUdp4NatAgeAnswer, 0x01020304, 15}, hex("00 88 00 00 | 01 02 03 04 | 00 00 00 0f"),
         12, pgUdp4NatAgeEncode, pgUdp4NatAgeDecode);
}

TEST(PGWireUdp4Test, ExtendedProxyBothForms) {
  // The full form is 180 bytes. The first 84 are shared with the short form: the head, nine
  // addresses and two 4-byte NAT groups.
  PGUdp4ExtProxy req;
  req.kind = 143;
  req.flag = 2;
  req.reqPub = B;
  req.target = D;
  req.reqCand[0] = C;
  req.reqCand[1] = A;
  req.list[0] = D;
  // Each NAT group is written as type (2 bytes), rule and keep time, so these values give "00 03
  // 01 0a". The target's rule is not set and stays 0.
  req.reqNatType = 3;
  req.reqRule = 1;
  req.reqKeep = 10;
  req.tgtNatType = 2;
  req.tgtKeep = 60;
  // From here on the fields lie past byte 84 and exist in the full form alone. reqLocal starts at
  // byte 84.
  req.reqLocal = C;
  // The last four values are single bytes at 116..119, "01 1f 02 04", followed by 60 zeros.
  req.state = 1;
  req.portStep = 31;
  req.rangeCount = 2;
  req.sockPerPeer = 4;
  golden(req,
         hex("00 8f 02 00 | z8 |" VB "|" VD "|" VC "|" VA "| z8 |" VD "| z16"
             "| 00 03 01 0a | 00 02 00 3c"
             "|" VC "| z8 | z8 | z8 | 01 1f 02 04 | z60"),
         84, pgUdp4ExtProxyEncode, pgUdp4ExtProxyDecode);

  PGUdp4ExtProxy reply;
  reply.kind = 145;
  reply.flag = 4;
  // Makes the encoder stop after 84 bytes. Fields beyond that must keep their defaults here, since
  // the decoder cannot recover them and the comparison would fail.
  reply.full = false;
  reply.server = A;
  reply.reqPub = B;
  reply.target = D;
  // list[2] is the ninth address and so starts at 4 + 8 * 8 = 68, right before the NAT groups.
  reply.list[2] = C;
  reply.tgtNatType = 0x0102;
  reply.tgtRule = 0;
  reply.tgtKeep = 20;
  golden(reply, hex("00 91 04 00 |" VA "|" VB "|" VD "| z24 | z16 |" VC "| 00 00 00 00 | 01 02 00 14"), 84,
         pgUdp4ExtProxyEncode, pgUdp4ExtProxyDecode);
}

TEST(PGWireUdp4Test, ForwardingMessages) {
  PGUdp4FwdRequest freq;
  freq.pub = B;
  freq.peer = D;
  freq.handle = 0x0001abcd;
  freq.peerClass = 2;
  // The minimum equals the full 48 bytes, so this message has no short form, unlike the reply
  // below.
  golden(freq, hex("00 a0 01 00 |" VB "|" VD "| z8 | 00 01 ab cd | 02 | z15"), 48, pgUdp4FwdRequestEncode,
         pgUdp4FwdRequestDecode);

  PGUdp4FwdReply frep;
  frep.peer = D;
  frep.relay = A;
  frep.handle = 0x0001abcd;
  frep.relayClass = 1;
  // The class byte follows the first 32 bytes and brings 15 zeros with it, 48 in all. Any input
  // from 32 bytes on still decodes.
  golden(frep, hex("00 a1 00 00 | z8 |" VD "|" VA "| 00 01 ab cd | 01 | z15"), 32, pgUdp4FwdReplyEncode,
         pgUdp4FwdReplyDecode);
  frep.full = false;
  frep.relayClass = 3;  // a reply shorter than 48 bytes reads as class 3
  golden(frep, hex("00 a1 00 00 | z8 |" VD "|" VA "| 00 01 ab cd"), 32, pgUdp4FwdReplyEncode,
         pgUdp4FwdReplyDecode);

  PGUdp4FwdNotify note;
  note.notifier = B;
  note.notified = D;
  note.relay = A;
  // Sixteen different bytes, 00, 11, 22 up to ff, so a key copied in the wrong order or cut short
  // cannot pass.
  for (int i = 0; i < 16; ++i) note.key[i] = uint8_t(i * 0x11);
  note.relayClass = 2;
  golden(note, hex("00 a2 01 00 |" VB "|" VD "|" VA "| 00112233 44556677 8899aabb ccddeeff | 02 | z15"), 44,
         pgUdp4FwdNotifyEncode, pgUdp4FwdNotifyDecode);
  note.full = false;
  // The short notification ends after the key, at 4 + 3 * 8 + 16 = 44 bytes, and carries no class.
  // Like the short reply it reads back as 3, so the expected value has to say 3.
  note.relayClass = 3;
  golden(note, hex("00 a2 01 00 |" VB "|" VD "|" VA "| 00112233 44556677 8899aabb ccddeeff"), 44,
         pgUdp4FwdNotifyEncode, pgUdp4FwdNotifyDecode);

  PGUdp4RelayReport rep;
  rep.status = 3;
  rep.reportKind = 7;
  rep.natClass = 2;
  rep.maxPairs = 3;
  // 524288 is 0x00080000. It stands at byte 16, after four zero bytes and the 2-byte maxPairs;
  // another 16 zeros separate it from the addresses a and b.
  rep.spareRate = 524288;
  rep.a = B;
  rep.b = D;
  golden(rep, hex("00 a3 01 00 | 00 00 00 03 | 07 | 02 | z4 | 00 03 | 00 08 00 00 | z16 |" VB "|" VD), 52,
         pgUdp4RelayReportEncode, pgUdp4RelayReportDecode);

  PGUdp4FwdConfirm conf;
  conf.a = B;
  conf.b = D;
  conf.result = 1;
  golden(conf, hex("00 a4 00 00 |" VB "|" VD "| 00 00 00 01"), 24, pgUdp4FwdConfirmEncode,
         pgUdp4FwdConfirmDecode);
  // This message is short unless full is set, the reverse of the reply and the notification above.
  // The long form adds the option byte and 15 zeros, 24 + 16 = 40 bytes.
  conf.full = true;
  conf.option = 1;
  golden(conf, hex("00 a4 00 00 |" VB "|" VD "| 00 00 00 01 | 01 | z15"), 24, pgUdp4FwdConfirmEncode,
         pgUdp4FwdConfirmDecode);

  PGUdp4FwdActive act;
  act.flag = 3;
  act.sender = B;
  act.other = D;
  act.relay = A;
  act.sent = 10;
  act.received = 9;
  golden(act, hex("00 a5 03 00 |" VB "|" VD "|" VA "| 00 00 00 0a | 00 00 00 09 | z32"), 28,
         pgUdp4FwdActiveEncode, pgUdp4FwdActiveDecode);
  act.full = false;
  // The short form ends after the three addresses at byte 28 and drops both counters. They decode
  // as 0, so the old 10 and 9 would break the comparison.
  act.sent = act.received = 0;
  golden(act, hex("00 a5 03 00 |" VB "|" VD "|" VA), 28, pgUdp4FwdActiveEncode, pgUdp4FwdActiveDecode);

  PGUdp4FwdReject rej;
  // The wanted address goes out before the rejecter's. The long form merely adds 12 zeros to the
  // 20 bytes, so a decoder can tell the two apart by length alone.
  rej.wanted = D;
  rej.rejecter = B;
  golden(rej, hex("00 a7 00 00 |" VD "|" VB "| z12"), 20, pgUdp4FwdRejectEncode, pgUdp4FwdRejectDecode);
  rej.full = false;
  golden(rej, hex("00 a7 00 00 |" VD "|" VB), 20, pgUdp4FwdRejectEncode, pgUdp4FwdRejectDecode);
}

TEST(PGWireUdp4Test, ForwardedDataCarriesItsPayload) {
  const Bytes payload = hex("de ad be ef");
  PGUdp4FwdData msg;
  msg.sender = B;
  msg.receiver = D;
  msg.relay = A;
  msg.payload = payload.data();
  msg.payloadLen = payload.size();
  // The payload starts at byte 40, after the head, three addresses and 12 zeros. The minimum of 40
  // shows that an empty payload is accepted.
  goldenWith(msg, hex("00 a6 00 00 |" VB "|" VD "|" VA "| z12 | de ad be ef"), 40, pgUdp4FwdDataEncode,
             pgUdp4FwdDataDecode, [](const PGUdp4FwdData &a, const PGUdp4FwdData &b) {
               return a.sender == b.sender && a.receiver == b.receiver && a.relay == b.relay &&
                      Bytes(a.payload, a.payload + a.payloadLen) ==
                          Bytes(b.payload, b.payload + b.payloadLen);
             });
}

TEST(PGWireUdp4Test, EveryDecoderRefusesVersionFourAndOtherKinds) {
  // A well-formed 180-byte message of each codec's kind, then broken.
  struct Codec {
    uint8_t kind;
    // A lambda without captures converts to this plain function pointer, which lets codecs with
    // different message types share one loop. Each lambda drops the decoded message and keeps the
    // verdict.
    bool (*decode)(const Bytes &);
  } codecs[] = {
      {129,
       [](const Bytes &b) {
         PGUdp4Loop m;
         return pgUdp4LoopDecode(b.data(), b.size(), m);
       }},
      {137,
       [](const Bytes &b) {
         PGUdp4AddrMsg m;
         return pgUdp4AddrMsgDecode(b.data(), b.size(), m);
       }},
      {135,
       [](const Bytes &b) {
         PGUdp4NatAge m;
         return pgUdp4NatAgeDecode(b.data(), b.size(), m);
       }},
      {144,
       [](const Bytes &b) {
         PGUdp4ExtProxy m;
         return pgUdp4ExtProxyDecode(b.data(), b.size(), m);
       }},
      {160,
       [](const Bytes &b) {
         PGUdp4FwdRequest m;
         return pgUdp4FwdRequestDecode(b.data(), b.size(), m);
       }},
      {161,
       [](const Bytes &b) {
         PGUdp4FwdReply m;
         return pgUdp4FwdReplyDecode(b.data(), b.size(), m);
       }},
      {162,
       [](const Bytes &b) {
         PGUdp4FwdNotify m;
         return pgUdp4FwdNotifyDecode(b.data(), b.size(), m);
       }},
      {163,
       [](const Bytes &b) {
         PGUdp4RelayReport m;
         return pgUdp4RelayReportDecode(b.data(), b.size(), m);
       }},
      {164,
       [](const Bytes &b) {
         PGUdp4FwdConfirm m;
         return pgUdp4FwdConfirmDecode(b.data(), b.size(), m);
       }},
      {165,
       [](const Bytes &b) {
         PGUdp4FwdActive m;
         return pgUdp4FwdActiveDecode(b.data(), b.size(), m);
       }},
      {166,
       [](const Bytes &b) {
         PGUdp4FwdData m;
         return pgUdp4FwdDataDecode(b.data(), b.size(), m);
       }},
      {167,
       [](const Bytes &b) {
         PGUdp4FwdReject m;
         return pgUdp4FwdRejectDecode(b.data(), b.size(), m);
       }},
      {128,
       [](const Bytes &b) {
         PGUdp4Relayed m;
         return pgUdp4RelayedDecode(b.data(), b.size(), m);
       }},
  };
  for (const Codec &c : codecs) {
    SCOPED_TRACE(int(c.kind));
    // 180 bytes is the length of the longest fixed form above, the full extended proxy message, so
    // no decoder here can refuse for lack of length.
    Bytes good(180, 0);
    good[1] = c.kind;
    // The inner datagram of kind 128 starts at byte 12, so byte 13 is its kind. For the other
    // codecs the byte is ordinary field content.
    good[13] = 1;  // an inner datagram for kind 128: {0, 1}
    EXPECT_TRUE(c.decode(good));
    Bytes v4 = good;
    // Each variant starts from the accepted message and changes one byte, so that byte explains
    // the result.
    v4[0] = 4;
    EXPECT_FALSE(c.decode(v4));
    Bytes v3 = good;
    // Version 3 is still accepted, which puts the limit between 3 and 4 instead of demanding
    // version 0.
    v3[0] = 3;
    EXPECT_TRUE(c.decode(v3));
    Bytes other = good;
    // 170 is a kind that none of the codecs in the table takes.
    other[1] = 170;
    EXPECT_FALSE(c.decode(other));
    // An empty vector may have a null data pointer, so the length must be checked before the first
    // byte is read.
    EXPECT_FALSE(c.decode(Bytes{}));
  }
}
