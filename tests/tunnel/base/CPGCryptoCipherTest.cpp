// The session cipher on both of its paths (the processor's AES instructions
// and mbed TLS): published known answers, byte-equality with mbed TLS's own
// CBC over a table of keys and lengths in place and out of place, the batch
// encryption of many buffers, and the lengths it refuses.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CPGCrypto.h"
#include "PGAesCbc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string &h) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(std::uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

Bytes pseudoRandom(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &c : b) c = std::uint8_t(gen());
  return b;
}

// mbed TLS's CBC, called directly: the reference both paths must equal.
Bytes referenceCbc(const Bytes &key, const Bytes &in, bool encrypt) {
  mbedtls_aes_context ctx;
  mbedtls_aes_init(&ctx);
  if (encrypt)
    EXPECT_EQ(mbedtls_aes_setkey_enc(&ctx, key.data(), 256), 0);
  else
    EXPECT_EQ(mbedtls_aes_setkey_dec(&ctx, key.data(), 256), 0);
  unsigned char iv[16] = {};
  Bytes out(in.size());
  EXPECT_EQ(mbedtls_aes_crypt_cbc(&ctx, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, in.size(), iv,
                                  in.data(), out.data()),
            0);
  mbedtls_aes_free(&ctx);
  return out;
}

// Which path the ciphers made inside the scope take; the default is back
// when it ends.
class PathScope {
 public:
  explicit PathScope(bool fast) { CPGCrypto::Cipher::UseFastPath(fast); }
  ~PathScope() { CPGCrypto::Cipher::UseFastPath(true); }
};

std::unique_ptr<CPGCrypto::Cipher> makeCipher(const Bytes &key, bool fast) {
  PathScope scope(fast);
  auto c = std::make_unique<CPGCrypto::Cipher>(key.data());
  EXPECT_TRUE(c->ok());
  EXPECT_EQ(c->Fast(), fast);
  return c;
}

class CipherPathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // This engine is built for x86-64 machines, which all have the AES
    // instructions: without them the fast path is not tested, so fail.
    if (GetParam()) {
      ASSERT_TRUE(pgAesCbcAvailable()) << "the processor's AES instructions are not available";
    }
  }
};

TEST_P(CipherPathTest, PublishedKnownAnswers) {
  // One block (AES-256 example of the standard): with a zero IV, CBC of one
  // block is the bare block cipher.
  const Bytes key1 = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes plain1 = hex("00112233445566778899aabbccddeeff");
  auto c1 = makeCipher(key1, GetParam());
  Bytes out(16);
  ASSERT_TRUE(c1->Encrypt(plain1.data(), out.data(), 16));
  EXPECT_EQ(out, hex("8ea2b7ca516745bfeafc49904b496089"));
  ASSERT_TRUE(c1->Decrypt(out.data(), out.data(), 16));
  EXPECT_EQ(out, plain1);

  // The CBC-AES256 example with IV 00..0f: our IV is zero, so the IV is
  // folded into the first plaintext block, which gives the same chain.
  const Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes plain =
      hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  for (int i = 0; i < 16; ++i) plain[i] ^= std::uint8_t(i);
  const Bytes cipher =
      hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
          "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  auto c = makeCipher(key, GetParam());
  out.assign(64, 0);
  ASSERT_TRUE(c->Encrypt(plain.data(), out.data(), 64));
  EXPECT_EQ(out, cipher);
  ASSERT_TRUE(c->Decrypt(cipher.data(), out.data(), 64));
  EXPECT_EQ(out, plain);
}

TEST_P(CipherPathTest, EqualsMbedTlsOverKeysAndLengthsInAndOutOfPlace) {
  const Bytes keys[] = {Bytes(32, 0), Bytes(32, 0xff), pseudoRandom(32, 1), pseudoRandom(32, 2)};
  // One block, under and over the eight decrypted side by side, odd
  // multiples, the wire's 1 KiB block and its padded sizes.
  const std::size_t blocks[] = {1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 66, 127};
  std::uint32_t seed = 10;
  for (const Bytes &key : keys) {
    auto c = makeCipher(key, GetParam());
    for (std::size_t n : blocks) {
      const Bytes plain = pseudoRandom(16 * n, seed++);
      const unsigned len = unsigned(plain.size());
      const Bytes expected = referenceCbc(key, plain, true);
      SCOPED_TRACE("key " + std::to_string(key[0]) + ", blocks " + std::to_string(n));

      Bytes apart(len);
      ASSERT_TRUE(c->Encrypt(plain.data(), apart.data(), len));
      EXPECT_EQ(apart, expected);
      Bytes inPlace = plain;
      ASSERT_TRUE(c->Encrypt(inPlace.data(), inPlace.data(), len));
      EXPECT_EQ(inPlace, expected);

      EXPECT_EQ(referenceCbc(key, expected, false), plain);
      Bytes back(len);
      ASSERT_TRUE(c->Decrypt(expected.data(), back.data(), len));
      EXPECT_EQ(back, plain);
      ASSERT_TRUE(c->Decrypt(inPlace.data(), inPlace.data(), len));
      EXPECT_EQ(inPlace, plain);
    }
  }
}

TEST_P(CipherPathTest, RefusesPartialBlocksAndMissingBuffers) {
  auto c = makeCipher(pseudoRandom(32, 3), GetParam());
  Bytes buf(2048, 0x5a);
  const Bytes before = buf;
  for (unsigned len : {0u, 1u, 8u, 15u, 17u, 20u, 1000u, 1025u}) {
    EXPECT_FALSE(c->Encrypt(buf.data(), buf.data(), len)) << len;
    EXPECT_FALSE(c->Decrypt(buf.data(), buf.data(), len)) << len;
  }
  EXPECT_FALSE(c->Encrypt(nullptr, buf.data(), 16));
  EXPECT_FALSE(c->Decrypt(buf.data(), nullptr, 16));
  EXPECT_EQ(buf, before);  // nothing written by a refused call
}

TEST_P(CipherPathTest, EncryptEachEqualsOneByOne) {
  // Two keys mixed, many more buffers than chains run side by side, lengths
  // that end at different blocks, and items that are refused on the way.
  auto a = makeCipher(pseudoRandom(32, 4), GetParam());
  auto b = makeCipher(pseudoRandom(32, 5), GetParam());
  auto slow = makeCipher(pseudoRandom(32, 6), false);
  const std::size_t lengths[] = {1024, 1024, 16, 1040, 1024, 48, 0, 1024, 20, 528, 1024, 1024};
  std::vector<Bytes> plain, data;
  std::vector<CPGCrypto::Cipher::Item> items;
  std::vector<const CPGCrypto::Cipher *> used;
  std::uint32_t seed = 100;
  for (int round = 0; round < 6; ++round) {
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
      const CPGCrypto::Cipher *c = i % 5 == 4 ? slow.get() : (i + round) % 2 ? a.get() : b.get();
      if (round == 2 && i == 3) c = nullptr;
      plain.push_back(pseudoRandom(lengths[i] ? lengths[i] : 1, seed++));
      used.push_back(c);
    }
  }
  data = plain;
  for (std::size_t i = 0; i < data.size(); ++i)
    items.push_back({used[i], data[i].data(), unsigned(lengths[i % std::size(lengths)]), !used[i]});
  CPGCrypto::Cipher::EncryptEach(items.data(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const unsigned len = items[i].length;
    // Without a cipher an item is left alone, its ok flag too.
    const bool good = used[i] && len != 0 && len % 16 == 0;
    EXPECT_EQ(items[i].ok, good || !used[i]);
    if (!good) {
      EXPECT_EQ(data[i], plain[i]);  // left as it was
      continue;
    }
    Bytes expected(len);
    ASSERT_TRUE(used[i]->Encrypt(plain[i].data(), expected.data(), len));
    EXPECT_EQ(data[i], expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CipherPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? "Fast" : "MbedTls";
                         });

// The two paths of one key are interchangeable: either decrypts what the
// other encrypted (two engines need not run on the same kind of processor).
TEST(CipherPathsTest, EachPathDecryptsTheOther) {
  ASSERT_TRUE(pgAesCbcAvailable());
  const Bytes key = pseudoRandom(32, 7);
  auto fast = makeCipher(key, true);
  auto slow = makeCipher(key, false);
  const Bytes plain = pseudoRandom(1024, 8);
  Bytes x(1024), y(1024);
  ASSERT_TRUE(fast->Encrypt(plain.data(), x.data(), 1024));
  ASSERT_TRUE(slow->Decrypt(x.data(), y.data(), 1024));
  EXPECT_EQ(y, plain);
  ASSERT_TRUE(slow->Encrypt(plain.data(), x.data(), 1024));
  ASSERT_TRUE(fast->Decrypt(x.data(), y.data(), 1024));
  EXPECT_EQ(y, plain);
}

}  // namespace
