// Golden vectors of the LAN scan messages and the peer-list record.
#include "PGWireLan.h"

#include <cstring>

#include "WireTestKit.h"

using namespace wiretest;

// Four head bytes, with the kind in the second, are followed by a counted string field. "nas-1"
// counts 6 with its zero and is padded to 8, so the message is 4 + 4 + 8 = 16 bytes; an empty
// label still takes 12.
TEST(PGWireLanTest, ScanRequestAndReply) {
  golden(PGLanScan{kPGLanScanRequest, "lab"}, hex("00 80 00 00 | 00 00 00 04 | 6c 61 62 00"), 12,
         pgLanScanEncode, pgLanScanDecode);
  golden(PGLanScan{kPGLanScanRequest, ""}, hex("00 80 00 00 | 00 00 00 01 | 00 00 00 00"), 12,
         pgLanScanEncode, pgLanScanDecode);
  golden(PGLanScan{kPGLanScanReply, "nas-1"}, hex("00 81 00 00 | 00 00 00 06 | 6e 61 73 2d 31 00 00 00"), 16,
         pgLanScanEncode, pgLanScanDecode);
}

// 247 characters and the zero make 248, already a multiple of four, and the count brings the field
// to 252. One more character needs 249, padded to 252, and the field would be 256.
TEST(PGWireLanTest, TextRoomIs252Bytes) {
  PGLanScan msg{kPGLanScanRequest, std::string(247, 'x')};
  const Bytes longest = encode(msg, pgLanScanEncode);
  ASSERT_EQ(longest.size(), kPGLanScanMax);
  PGLanScan back;
  ASSERT_TRUE(pgLanScanDecode(longest.data(), longest.size(), back));
  EXPECT_EQ(back.text.size(), 247u);
  msg.text.push_back('x');
  EXPECT_EQ(encode(msg, pgLanScanEncode).size(), 0u) << "a 248-character label does not fit";
  // A received field of 248 characters is refused.
  Bytes over = cat({hex("00 81 00 00 | 00 00 00 f9"), Bytes(248, 'y'), hex("00 00 00 00")});
  // The field itself is well formed: 0xf9 is 249, the 248 characters and their zero. Only its size
  // is wrong.
  EXPECT_FALSE(pgLanScanDecode(over.data(), over.size(), back));
}

// The last two rows carry a valid empty label, so only the kind or the version can be the cause of
// refusal.
TEST(PGWireLanTest, MalformedScanMessagesAreRefused) {
  const char *rows[] = {
      "00 80 00 00",                              // shorter than 8
      "00 80 00 00 | 00 00 00 00",                // count 0
      "00 80 00 00 | 00 00 00 04 | 6c 61 62",     // truncated text
      "00 80 00 00 | 00 00 00 04 | 6c 61 62 63",  // no zero
      "00 82 00 00 | 00 00 00 01 | 00 00 00 00",  // kind 130
      "04 80 00 00 | 00 00 00 01 | 00 00 00 00",  // version 4
  };
  for (const char *row : rows) {
    const Bytes vec = hex(row);
    PGLanScan out;
    EXPECT_FALSE(pgLanScanDecode(vec.data(), vec.size(), out)) << row;
  }
}

TEST(PGWireLanTest, PeerListRecordInHostOrder) {
  PGLanPeerRecord rec;
  rec.addr = v4(10, 77, 0, 5, 7654);
  rec.name = "nas-1";
  Bytes vec = cat({hex("z12 0a 4d 00 05"), Bytes(2), Bytes(2), hex("6e 61 73 2d 31"), Bytes(123)});
  // The two bytes at offset 16 were left blank above and are filled by memcpy, because their order
  // depends on the machine.
  const uint16_t port = 7654;  // host order by definition of this record
  std::memcpy(vec.data() + 16, &port, 2);
  ASSERT_EQ(vec.size(), kPGLanPeerRecordSize);
  goldenWith(rec, vec, vec.size(), pgLanPeerRecordEncode, pgLanPeerRecordDecode,
             [](const PGLanPeerRecord &a, const PGLanPeerRecord &b) {
               return a.addr == b.addr && a.name == b.name;
             });

  Bytes noZero = vec;
  // Fills the whole 128-byte name room after the 20-byte address, leaving no zero to end the name.
  std::memset(noZero.data() + 20, 'n', 128);
  PGLanPeerRecord out;
  EXPECT_FALSE(pgLanPeerRecordDecode(noZero.data(), noZero.size(), out));
  // 128 characters leave no room for the zero, so the encoder gives nothing instead of cutting the
  // name.
  rec.name = std::string(128, 'n');
  EXPECT_EQ(encode(rec, pgLanPeerRecordEncode).size(), 0u);
}
