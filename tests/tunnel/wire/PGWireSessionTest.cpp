// Golden vectors of the peer session packets.
#include "PGWireSession.h"

#include "WireTestKit.h"

using namespace wiretest;

// The full init packet is 188 bytes: a 4-byte head, two 4-byte cookies, 128 bytes of name, four
// 4-byte resume positions and 32 zero bytes. The receive cookie goes out before the send cookie,
// and a query that sets none leaves bytes 4..7 zero.
TEST(PGWireSessionTest, InitQueryAndReply) {
  PGSessInit q;
  q.kind = kPGSessInitQ;
  q.caps = 0x0f;
  q.sendCookie = 0x12345678;
  q.name = "dev";
  // The minimum of 140 is 12 bytes of head and cookies plus the 128-byte name field, so golden
  // expects the prefix of 139 bytes to fail and that of 140 to decode.
  golden(q, hex("00 01 0f 00 | 00 00 00 00 | 12 34 56 78 | 64 65 76 z125 | z16 | z32"), 140, pgSessInitEncode,
         pgSessInitDecode);

  PGSessInit r;
  r.kind = kPGSessInitR;
  r.caps = 0x07;
  r.recvCookie = 0xaabbccdd;
  r.sendCookie = 0x12345678;
  r.name = "dev";
  r.hasResume = true;
  r.resume[0] = 1;
  r.resume[1] = 2;
  r.resume[2] = 3;
  r.resume[3] = 4;
  const Bytes vec =
      hex("00 02 07 00 | aa bb cc dd | 12 34 56 78 | 64 65 76 z125"
          "| 00 00 00 01 | 00 00 00 02 | 00 00 00 03 | 00 00 00 04 | z32");
  golden(r, vec, 140, pgSessInitEncode, pgSessInitDecode);

  // 140..187 bytes: accepted, resume positions not read; nor without 0x02/0x04.
  PGSessInit out;
  // 187 is one byte short of the full 188, so the packet still decodes but its resume positions
  // are dropped.
  ASSERT_TRUE(pgSessInitDecode(vec.data(), 187, out));
  EXPECT_FALSE(out.hasResume);
  Bytes noCaps = vec;
  // Going from 0x07 to 0x09 clears 0x02 and 0x04 together and leaves 0x01 set, so the length is
  // still full and the capabilities alone turn the resume positions off.
  noCaps[2] = 0x09;
  ASSERT_TRUE(pgSessInitDecode(noCaps.data(), noCaps.size(), out));
  EXPECT_FALSE(out.hasResume);
  // q is still the query from above, so its kind is what makes the encoder return 0.
  q.hasResume = true;
  EXPECT_EQ(encode(q, pgSessInitEncode).size(), 0u) << "resume positions belong to an InitR";
}

TEST(PGWireSessionTest, InitNameEndsAtByte139) {
  Bytes vec = hex("00 01 0f 00 | z8 | z128 | z48");
  // Fills the whole name field, bytes 12..139, leaving no terminating zero. The decoder must stop
  // by itself and keep 127 of the 128 characters instead of running on into the resume bytes.
  for (int i = 12; i < 140; ++i) vec[std::size_t(i)] = 'n';
  PGSessInit out;
  ASSERT_TRUE(pgSessInitDecode(vec.data(), vec.size(), out));
  EXPECT_EQ(out.name, std::string(127, 'n'));
}

TEST(PGWireSessionTest, KeyExchangeLengthMustMatchExactly) {
  PGSessEnc q{kPGSessEncQ, 0xaabbccdd, 0x0102, {1, 2, 3}};
  // Bytes 10..11 hold the record length, 3 here, and the record follows at byte 12, so the whole
  // message is 12 + 3 = 15 bytes.
  const Bytes vec = hex("00 03 00 00 | aa bb cc dd | 01 02 | 00 03 | 01 02 03");
  golden(q, vec, vec.size(), pgSessEncEncode, pgSessEncDecode);
  // An empty record is valid: the length is 0 and the message is just the 12-byte head.
  golden(PGSessEnc{kPGSessEncR, 1, 2, {}}, hex("00 04 00 00 | 00 00 00 01 | 00 02 | 00 00"), 12,
         pgSessEncEncode, pgSessEncDecode);
  PGSessEnc out;
  Bytes offByOne = vec;
  // Byte 11 is the low byte of the length, which now claims 4 record bytes while 3 are present.
  offByOne[11] = 4;
  EXPECT_FALSE(pgSessEncDecode(offByOne.data(), offByOne.size(), out));
  Bytes longer = vec;
  // A surplus byte is refused as well, because the stated length must account for the whole
  // datagram.
  longer.push_back(0);
  EXPECT_FALSE(pgSessEncDecode(longer.data(), longer.size(), out));
  // The largest message is 448 bytes: 12 + 436 fits, while 12 + 437 = 449 makes the encoder return
  // 0.
  q.record.assign(437, 1);
  EXPECT_EQ(encode(q, pgSessEncEncode).size(), 0u);
  q.record.assign(436, 1);
  EXPECT_EQ(encode(q, pgSessEncEncode).size(), 448u);
}

TEST(PGWireSessionTest, DataBlock) {
  const Bytes payload = hex("68 69");
  PGSessData d;
  d.head = {0x03, 2, 0xaabbccdd, 5, 0x00010002, 7, 1, 0x11223344};
  // The block points at the payload and does not own it, so the vector has to outlive d.
  d.payload = payload.data();
  d.payloadLen = payload.size();
  // The payloads are compared by content, since the decoded pointer need not equal the one that
  // was encoded. The minimum of 24 means that a bare head with no payload decodes too.
  goldenWith(
      d, hex("00 05 03 02 | aa bb cc dd | 00 00 00 05 | 00 01 00 02 | 00 07 | 00 01 | 11 22 33 44 | 68 69"),
      24, pgSessDataEncode, pgSessDataDecode, [](const PGSessData &a, const PGSessData &b) {
        return a.head == b.head &&
               Bytes(a.payload, a.payload + a.payloadLen) == Bytes(b.payload, b.payload + b.payloadLen);
      });
  Bytes prio4 = hex("00 05 03 04 | z20");
  PGSessData out;
  EXPECT_FALSE(pgSessDataDecode(prio4.data(), prio4.size(), out));
}

// The head alone (a stored block's first 24 bytes) reads and writes the same
// bytes as the whole block, and refuses what the whole block refuses.
TEST(PGWireSessionTest, DataHeadAlone) {
  const PGSessDataHead head{0x03, 2, 0xaabbccdd, 5, 0x00010002, 7, 1, 0x11223344};
  const Bytes vec =
      hex("00 05 03 02 | aa bb cc dd | 00 00 00 05 | 00 01 00 02 | 00 07 | 00 01 | 11 22 33 44");
  // The 0xEE filler makes a write beyond the 24-byte head visible at out[24].
  Bytes out(30, 0xEE);
  ASSERT_EQ(pgSessDataHeadEncode(head, out.data(), out.size()), 24u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24), vec);
  EXPECT_EQ(out[24], 0xEE) << "nothing past the head";
  EXPECT_EQ(pgSessDataHeadEncode(head, out.data(), 23), 0u);
  PGSessDataHead bad = head;
  bad.prio = 4;
  EXPECT_EQ(pgSessDataHeadEncode(bad, out.data(), out.size()), 0u);
  PGSessDataHead back;
  ASSERT_TRUE(pgSessDataHeadDecode(vec.data(), vec.size(), back));
  EXPECT_EQ(back, head);
  // This reader gets a pointer and no length, so the caller must already know that the head is
  // complete.
  EXPECT_EQ(pgSessDataHeadFlags(vec.data()), head.flags) << "the flags byte read alone";
  Bytes withPayload = vec;
  // The head decoder ignores what follows byte 23, so it can be run on a whole block.
  withPayload.push_back(0x68);
  ASSERT_TRUE(pgSessDataHeadDecode(withPayload.data(), withPayload.size(), back));
  EXPECT_EQ(back, head);
  struct Case {
    const char *name;
    std::size_t at;
    uint8_t value;
  };
  // Each case changes one byte of a fresh copy, so a refusal can be traced to that byte alone.
  for (const Case &c : {Case{"version 4", 0, 4}, Case{"kind 6", 1, 6}, Case{"priority 4", 3, 4}}) {
    Bytes broken = vec;
    broken[c.at] = c.value;
    EXPECT_FALSE(pgSessDataHeadDecode(broken.data(), broken.size(), back)) << c.name;
  }
  EXPECT_FALSE(pgSessDataHeadDecode(vec.data(), 23, back));
}

TEST(PGWireSessionTest, EncryptedPayloadSizes) {
  // The size is 25 bytes of overhead plus the payload rounded up to 32-byte units: 30 becomes 32,
  // needing 2 pad bytes, and 25 + 32 = 57. A payload of 64 is already whole, hence 89 and no
  // padding.
  EXPECT_EQ(pgSessEncryptedSize(30), 57u);
  EXPECT_EQ(pgSessPadCount(30), 2u);
  EXPECT_EQ(pgSessEncryptedSize(64), 89u);
  EXPECT_EQ(pgSessPadCount(64), 0u);
  EXPECT_EQ(pgSessPadCount(0), 0u);
  EXPECT_EQ(pgSessPadCount(1), 31u);
  Bytes dg(57, 0);
  // The last byte of the datagram is the pad count: 57 - 25 = 32 cipher bytes, less 2 of padding,
  // leaves 30 plain bytes.
  dg.back() = 2;
  std::size_t cipher = 0, plain = 0;
  ASSERT_TRUE(pgSessEncryptedLengths(dg.data(), dg.size(), cipher, plain));
  EXPECT_EQ(cipher, 32u);
  EXPECT_EQ(plain, 30u);
  // 24 bytes cannot even hold the 25 bytes of overhead, so the length must be checked before it is
  // subtracted.
  EXPECT_FALSE(pgSessEncryptedLengths(dg.data(), 24, cipher, plain));
  // The pad byte must be below length - 25 and below 32: padding only fills
  // the last 32-byte unit, so a longer block with a pad of 32 or more is
  // refused too.
  const struct {
    std::size_t size;
    uint8_t pad;
    bool taken;
  } pads[] = {{57, 31, true},  {57, 32, false}, {25, 0, false},  {89, 0, true},    {89, 31, true},
              {89, 32, false}, {89, 40, false}, {89, 63, false}, {153, 33, false}, {153, 16, true}};
  // {25, 0} fails because 0 is not below 25 - 25 = 0, so an empty block is refused. {89, 40}
  // passes the first bound, 40 < 64, and fails on the second, 40 < 32.
  for (const auto &c : pads) {
    Bytes block(c.size, 0);
    block.back() = c.pad;
    EXPECT_EQ(pgSessEncryptedLengths(block.data(), block.size(), cipher, plain), c.taken)
        << c.size << " pad " << int(c.pad);
    if (c.taken) {
      EXPECT_EQ(plain, c.size - 25 - c.pad);
    }
  }
}

TEST(PGWireSessionTest, ReceiveBufferLimit) {
  // 64 and 1984 add up to 2048, the most that is accepted; one more is refused.
  EXPECT_TRUE(pgSessBufAccepted(64, 1984));
  EXPECT_FALSE(pgSessBufAccepted(64, 1985));
  // In 32 bits this sum would wrap to 1 and look small, so the check must not rely on a wrapped
  // addition.
  EXPECT_FALSE(pgSessBufAccepted(0xFFFFFFFFu, 2));
}

TEST(PGWireSessionTest, AckShortAndLong) {
  // Blocks 0..4 in order, then 5 and 7: ack 6, span 2, gap 1, range {0, 1}.
  PGSessAck a{1, 3, 0xaabbccdd, 6, 16, 2, false, 0, 0};
  golden(a, hex("00 06 01 03 | aa bb cc dd | 00 00 00 06 | 00 10 | 00 02"), 16, pgSessAckEncode,
         pgSessAckDecode);
  a.longForm = true;
  a.rangeLen = 1;
  // The long form adds 16 bytes, 32 in all. The minimum stays 16 because a shorter prefix of it
  // still decodes, as the short form.
  golden(a, hex("00 06 01 03 | aa bb cc dd | 00 00 00 06 | 00 10 | 00 02 | 00 00 | 00 01 | z12"), 16,
         pgSessAckEncode, pgSessAckDecode);
  // 17..31 bytes: still the short form; the extra bytes are not read.
  const Bytes longer = cat({hex("00 06 01 03 | aa bb cc dd | 00 00 00 06 | 00 10 | 00 02"), hex("ff ff ff")});
  PGSessAck shortForm;
  ASSERT_TRUE(pgSessAckDecode(longer.data(), longer.size(), shortForm));
  EXPECT_FALSE(shortForm.longForm);
  EXPECT_EQ(shortForm.ackNo, 6u);
  const Bytes prio4 = hex("00 06 00 04 | z12");
  PGSessAck out;
  EXPECT_FALSE(pgSessAckDecode(prio4.data(), prio4.size(), out));
}

TEST(PGWireSessionTest, NameReply) {
  const Bytes vec = hex("00 08 00 00 | 64 65 76 z125 | z32");
  EXPECT_EQ(encode(std::string("dev"), pgSessNameReplyEncode), vec);
  std::string name;
  ASSERT_TRUE(pgSessNameReplyDecode(vec.data(), vec.size(), name));
  EXPECT_EQ(name, "dev");
  // The reply is 4 + 128 + 32 = 164 bytes and the trailing zeros are required, so 163 is too
  // short.
  EXPECT_FALSE(pgSessNameReplyDecode(vec.data(), 163, name));
  // 128 characters would fill the field and leave no room for the terminating zero.
  EXPECT_EQ(encode(std::string(128, 'x'), pgSessNameReplyEncode).size(), 0u);
}

TEST(PGWireSessionTest, DecodersRefuseOtherKindsAndVersions) {
  // 188 zero bytes satisfy the length needs of all five decoders, so the kind byte alone decides
  // in the loop.
  Bytes vec(188, 0);
  PGSessInit i;
  PGSessEnc e;
  PGSessData d;
  PGSessAck a;
  std::string n;
  for (int kind = 0; kind < 256; ++kind) {
    vec[1] = uint8_t(kind);
    // The key exchange needs an exact length: 188 - 12 = 176. Without it kinds 3 and 4 would be
    // refused for their size.
    vec[11] = uint8_t(188 - 12);  // n for the key exchange
    EXPECT_EQ(pgSessInitDecode(vec.data(), vec.size(), i), kind == 1 || kind == 2) << kind;
    EXPECT_EQ(pgSessEncDecode(vec.data(), vec.size(), e), kind == 3 || kind == 4) << kind;
    EXPECT_EQ(pgSessDataDecode(vec.data(), vec.size(), d), kind == 5) << kind;
    EXPECT_EQ(pgSessAckDecode(vec.data(), vec.size(), a), kind == 6) << kind;
    EXPECT_EQ(pgSessNameReplyDecode(vec.data(), vec.size(), n), kind == 8) << kind;
  }
  vec[0] = 4;
  // Kind 5 was accepted in the loop, so the refusal below can only come from version 4.
  vec[1] = 5;
  EXPECT_FALSE(pgSessDataDecode(vec.data(), vec.size(), d));
}
