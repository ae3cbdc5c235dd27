// Key exchange and session encryption of CPGCrypto: two tables agreeing on a
// key, an independent computation (python3 for the group arithmetic, the
// openssl command for AES) reaching the same key and ciphertext from the
// records on the wire, the result codes of every misuse, and hostile groups.
#include "CPGCrypto.h"

#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/dhm.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// RFC 3526 group 14, a 2048-bit group another engine might bring.
constexpr const char *kPrime2048 =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

using Bytes = std::vector<std::uint8_t>;

std::string hexOf(const Bytes &b) {
  static const char *kDigits = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Reads two digits at a time. The bound i + 1 < size drops a lone last digit, so "0a1" gives the
// single byte 0x0A, and an empty string gives no bytes.
Bytes bytesOfHex(const std::string &h) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(std::uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
  return b;
}

// A table whose clock stands still until a test changes ms. The clock captures this, so the object
// must stay where it was built: a copy would go on reading the first object's ms. ms comes before
// crypto so that it already holds 1000 when the table is constructed.
struct Clocked {
  std::uint32_t ms = 1000;
  CPGCrypto crypto{[this] { return ms; }};
};

struct Exchange {
  std::uint32_t initiator = 0, responder = 0;
};

// Runs the whole exchange between a initiator slot in a and a responder slot in b.
Exchange agree(CPGCrypto &a, CPGCrypto &b) {
  // The checks here are EXPECT because gtest's ASSERT macros return without a value and this
  // function must return the handles. A failed step therefore does not stop the later ones.
  Exchange e;
  e.initiator = a.Open(1);
  e.responder = b.Open(0);
  std::uint8_t query[512], reply[512];
  // Lengths go in as the capacity of the buffer and come back as the bytes written, which is what
  // the import on the other side needs.
  unsigned qlen = sizeof query, rlen = sizeof reply;
  std::uint16_t qid = 0, rid = 0;
  // The last argument names the kind of record: 1 for a query, 0 for a reply. The order of the
  // four calls is fixed, since a slot refuses a step its state is not ready for.
  EXPECT_EQ(a.STA_Export(e.initiator, query, &qlen, &qid, 1), 0);
  EXPECT_EQ(b.STA_ImportReply(e.responder, query, qlen, qid, 1), 0);
  EXPECT_EQ(b.STA_Export(e.responder, reply, &rlen, &rid, 0), 0);
  EXPECT_EQ(rid, qid);
  EXPECT_EQ(rlen, CPGCrypto::kReplyBytes);
  EXPECT_EQ(a.STA_ImportReply(e.initiator, reply, rlen, rid, 0), 0);
  return e;
}

// Runs a command and returns its standard output; nullopt when it fails.
std::optional<std::string> run(const std::string &cmd) {
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // pclose gives the exit status, so the output of a command that broke off half way is thrown
  // away rather than returned.
  if (pclose(f) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool haveTool(const char *name) {
  return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0;
}

// The independent side of the exchange: plain modular arithmetic and hashlib.
constexpr const char *kPeerScript = R"PY(
import hashlib, secrets, sys
def minimal(v): return v.to_bytes((v.bit_length() + 7) // 8, 'big')
def key(v): return hashlib.sha256(minimal(v)).hexdigest()
mode = sys.argv[1]
if mode == 'respond':            # argv: query record -> reply record, key
    rec = bytes.fromhex(sys.argv[2]); pos = 0; f = []
    for _ in range(3):
        n = int.from_bytes(rec[pos:pos + 2], 'big'); f.append(rec[pos + 2:pos + 2 + n]); pos += 2 + n
    p, g, gx = (int.from_bytes(x, 'big') for x in f)
    y = secrets.randbelow(p - 3) + 2
    print(pow(g, y, p).to_bytes(len(f[0]), 'big').hex(), key(pow(gx, y, p)))
elif mode == 'initiate':         # argv: prime hex, generator -> query record, secret
    p = int(sys.argv[2], 16); g = int(sys.argv[3])
    x = secrets.randbelow(p - 3) + 2
    parts = [minimal(p), minimal(g), minimal(pow(g, x, p))]
    print(b''.join(len(b).to_bytes(2, 'big') + b for b in parts).hex() + '0000', hex(x)[2:])
else:                            # finish: prime hex, secret hex, reply record -> key
    p = int(sys.argv[2], 16); x = int(sys.argv[3], 16); gy = int(sys.argv[4], 16)
    print(key(pow(gy, x, p)))
)PY";

// Each test lets the script play the other side of the exchange, takes the key the script prints,
// and compares one ciphertext from each implementation. The table's own key is not read; equal
// ciphertexts stand in for equal keys.
class CPGCryptoIndependentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a machine without the tools
    // reports a failure and not a pass.
    ASSERT_TRUE(haveTool("python3") && haveTool("openssl"))
        << "python3 and openssl are needed (scripts/deps.sh)";
    m_dir = std::filesystem::temp_directory_path() / ("pgcrypto-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before python3 starts.
    std::ofstream(m_dir / "peer.py") << kPeerScript;
    ASSERT_TRUE(m_crypto.Initialize(4));
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // The arguments go into a shell command unquoted, which works because they are mode words,
  // decimal numbers and hex. A failed run yields an empty string.
  std::string python(const std::string &args) {
    auto out = run("python3 " + (m_dir / "peer.py").string() + " " + args);
    EXPECT_TRUE(out) << args;
    return out.value_or("");
  }
  // AES-256-CBC with a zero IV and no padding, by the openssl command.
  Bytes opensslEncrypt(const std::string &keyHex, const Bytes &plain) {
    auto in = m_dir / "plain.bin", out = m_dir / "cipher.bin";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(plain.data()), plain.size());
    // The IV is 32 hex zeros, 16 bytes. With -nopad the input must be whole 16-byte blocks, and
    // the output is then exactly as long as the input, as it is for Encrypt.
    std::string cmd = "openssl enc -aes-256-cbc -nopad -K " + keyHex + " -iv " + std::string(32, '0') +
                      " -in " + in.string() + " -out " + out.string();
    EXPECT_TRUE(run(cmd)) << cmd;
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  Bytes ourEncrypt(std::uint32_t handle, const Bytes &plain) {
    Bytes cipher(plain.size());
    EXPECT_TRUE(m_crypto.Encrypt(handle, plain.data(), cipher.data(), unsigned(plain.size())));
    return cipher;
  }

  std::filesystem::path m_dir;
  CPGCrypto m_crypto;
  const Bytes m_plain = bytesOfHex(
      "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0"
      "5468652071756963b2062726f776e20666f78206a756d7073206f76657221");
};

TEST_F(CPGCryptoIndependentTest, OurQueryTheirReplyGiveOneKeyAndCiphertext) {
  std::uint32_t h = m_crypto.Open(1);
  std::uint8_t query[512];
  unsigned qlen = sizeof query;
  std::uint16_t qid = 0;
  ASSERT_EQ(m_crypto.STA_Export(h, query, &qlen, &qid, 1), 0);
  ASSERT_LE(qlen, CPGCrypto::kQueryMaxBytes);
  // The record ends in an empty fourth field, a two-byte length of zero after prime, generator and
  // public value. The script reads only the first three.
  EXPECT_EQ(query[qlen - 1], 0);
  EXPECT_EQ(query[qlen - 2], 0);

  std::string out = python("respond " + hexOf(Bytes(query, query + qlen)));
  auto space = out.find(' ');
  ASSERT_NE(space, std::string::npos) << out;
  Bytes reply = bytesOfHex(out.substr(0, space));
  // The key is the SHA-256 of the shared value written without leading zero bytes: 64 hex digits,
  // a 256-bit key. Hashing a padded value instead would differ only in the rare exchange whose
  // shared value is short.
  std::string keyHex = out.substr(space + 1);
  ASSERT_EQ(reply.size(), CPGCrypto::kReplyBytes);
  ASSERT_EQ(m_crypto.STA_ImportReply(h, reply.data(), unsigned(reply.size()), qid, 0), 0);

  // Three blocks, so the comparison covers the chaining from block to block as well as the key.
  Bytes block(m_plain.begin(), m_plain.begin() + 48);
  EXPECT_EQ(hexOf(ourEncrypt(h, block)), hexOf(opensslEncrypt(keyHex, block)));
}

TEST_F(CPGCryptoIndependentTest, TheirQueryInAnotherGroupOurReplyGiveOneKeyAndCiphertext) {
  // The responder works in the initiator's group: a 2048-bit one here.
  std::string prime = kPrime2048;
  std::string out = python("initiate " + prime + " 2");
  auto space = out.find(' ');
  ASSERT_NE(space, std::string::npos) << out;
  Bytes query = bytesOfHex(out.substr(0, space));
  std::string secret = out.substr(space + 1);

  std::uint32_t h = m_crypto.Open(0);
  // The id is the test's own choice, since the script has none; the slot must hold it and give it
  // back with the reply.
  ASSERT_EQ(m_crypto.STA_ImportReply(h, query.data(), unsigned(query.size()), 0x4321, 1), 0);
  std::uint8_t reply[512];
  unsigned rlen = sizeof reply;
  std::uint16_t rid = 0;
  ASSERT_EQ(m_crypto.STA_Export(h, reply, &rlen, &rid, 0), 0);
  EXPECT_EQ(rid, 0x4321);
  // 2048 bits are 256 bytes: the reply is as wide as the prime in the query, while kReplyBytes
  // holds for the table's own group.
  EXPECT_EQ(rlen, 256u);

  std::string keyHex = python("finish " + prime + " " + secret + " " + hexOf(Bytes(reply, reply + rlen)));
  Bytes block(m_plain.begin(), m_plain.begin() + 32);
  EXPECT_EQ(hexOf(ourEncrypt(h, block)), hexOf(opensslEncrypt(keyHex, block)));
}

class CPGCryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.crypto.Initialize(2));
    ASSERT_TRUE(b.crypto.Initialize(2));
  }
  Clocked a, b;
};

TEST_F(CPGCryptoTest, TwoTablesAgreeAndDecryptEachOther) {
  Exchange e = agree(a.crypto, b.crypto);
  EXPECT_TRUE(a.crypto.IsKeyed(e.initiator));
  EXPECT_TRUE(b.crypto.IsKeyed(e.responder));

  std::array<std::uint8_t, 32> plain{}, cipher{}, back{};
  for (unsigned i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 7);
  ASSERT_TRUE(a.crypto.Encrypt(e.initiator, plain.data(), cipher.data(), 32));
  EXPECT_NE(cipher, plain);
  ASSERT_TRUE(b.crypto.Decrypt(e.responder, cipher.data(), back.data(), 32));
  EXPECT_EQ(back, plain);

  // The IV is always zero, so the peer's slot gives the same ciphertext.
  std::array<std::uint8_t, 32> cipher2{};
  ASSERT_TRUE(b.crypto.Encrypt(e.responder, plain.data(), cipher2.data(), 32));
  EXPECT_EQ(cipher2, cipher);

  // In place.
  ASSERT_TRUE(a.crypto.Decrypt(e.initiator, cipher.data(), cipher.data(), 32));
  EXPECT_EQ(cipher, plain);

  // Whole blocks only, and not without a key.
  EXPECT_FALSE(a.crypto.Encrypt(e.initiator, plain.data(), cipher.data(), 20));
  // Zero is a multiple of 16 and is refused all the same.
  EXPECT_FALSE(a.crypto.Decrypt(e.initiator, plain.data(), cipher.data(), 0));
  std::uint32_t fresh = a.crypto.Open(1);
  EXPECT_FALSE(a.crypto.Encrypt(fresh, plain.data(), cipher.data(), 32));
}

TEST_F(CPGCryptoTest, AKeyedSlotsCipherMatchesItAndOutlivesTheSlot) {
  std::uint32_t fresh = a.crypto.Open(1);
  EXPECT_EQ(a.crypto.CipherOf(fresh), nullptr);  // not keyed yet
  EXPECT_EQ(a.crypto.CipherOf(0), nullptr);
  Exchange e = agree(a.crypto, b.crypto);
  std::shared_ptr<const CPGCrypto::Cipher> ca = a.crypto.CipherOf(e.initiator);
  ASSERT_NE(ca, nullptr);

  std::array<std::uint8_t, 48> plain{}, bySlot{}, byCipher{}, back{};
  for (unsigned i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 5 + 1);
  ASSERT_TRUE(a.crypto.Encrypt(e.initiator, plain.data(), bySlot.data(), 48));
  ASSERT_TRUE(ca->Encrypt(plain.data(), byCipher.data(), 48));
  EXPECT_EQ(byCipher, bySlot);
  EXPECT_FALSE(ca->Encrypt(plain.data(), byCipher.data(), 40));  // whole blocks only

  // The slot closes (and a new exchange may take it): the cipher a sender
  // still holds keeps its key.
  a.crypto.Close(e.initiator);
  EXPECT_EQ(a.crypto.CipherOf(e.initiator), nullptr);
  // The same bytes come out as before the close. Each call also has to start again from the zero
  // IV: chaining carried over from an earlier call would change them.
  ASSERT_TRUE(ca->Encrypt(plain.data(), byCipher.data(), 48));
  EXPECT_EQ(byCipher, bySlot);
  ASSERT_TRUE(b.crypto.CipherOf(e.responder)->Decrypt(byCipher.data(), back.data(), 48));
  EXPECT_EQ(back, plain);
}

TEST_F(CPGCryptoTest, HandlesAreCheckedAndRecycled) {
  std::uint32_t h1 = a.crypto.Open(1), h2 = a.crypto.Open(0);
  ASSERT_NE(h1, 0u);
  ASSERT_NE(h2, 0u);
  EXPECT_EQ(a.crypto.Open(1), 0u);  // full

  a.crypto.Close(h1);
  std::uint32_t h3 = a.crypto.Open(0);  // the slot closed last comes back first
  // The upper 16 bits of a handle are the slot's index, and the rest tells one opening from the
  // next, so h3 names the same slot as h1 and still differs from it.
  EXPECT_EQ(h3 >> 16, h1 >> 16);
  EXPECT_NE(h3, h1);

  // The stale handle is bad for every operation.
  std::uint8_t buf[512];
  unsigned len = sizeof buf;
  std::uint16_t qid = 0;
  // A bad handle gives -1 from the exchange steps, false from Encrypt, Decrypt and IsKeyed, and 1
  // from QueryCollide and StatusExpired, so a closed slot reads as expired.
  EXPECT_EQ(a.crypto.STA_Export(h1, buf, &len, &qid, 1), -1);
  EXPECT_EQ(a.crypto.STA_ImportReply(h1, buf, 128, qid, 0), -1);
  EXPECT_FALSE(a.crypto.Encrypt(h1, buf, buf, 16));
  EXPECT_FALSE(a.crypto.Decrypt(h1, buf, buf, 16));
  EXPECT_EQ(a.crypto.QueryCollide(h1, 0), 1u);
  EXPECT_EQ(a.crypto.StatusExpired(h1), 1u);
  EXPECT_FALSE(a.crypto.IsKeyed(h1));
  a.crypto.Close(h1);  // ignored: h3 stays open
  EXPECT_EQ(a.crypto.StatusExpired(h3), 0u);
  EXPECT_EQ(a.crypto.Open(1), 0u);

  // An index beyond the table, and a never-opened slot's handle, are bad too.
  EXPECT_EQ(a.crypto.StatusExpired(5u << 16 | 1), 1u);
  a.crypto.Close(h2);
  a.crypto.Close(h2);  // a second close must not free the slot twice
  // h3 still holds one slot, so exactly one is free. Had the second close freed h2's slot again,
  // both calls would succeed and share it.
  EXPECT_NE(a.crypto.Open(1), 0u);
  EXPECT_EQ(a.crypto.Open(1), 0u);
}

TEST_F(CPGCryptoTest, StepsInTheWrongStateReturnOneAndChangeNothing) {
  std::uint32_t init = a.crypto.Open(1), resp = b.crypto.Open(0);
  std::uint8_t query[512], reply[512];
  unsigned qlen = sizeof query, rlen = sizeof reply;
  std::uint16_t qid = 0, rid = 0;

  // Results are 0 for done, 1 for a step the slot's state does not allow, and -1 for a step that
  // was tried and failed.
  EXPECT_EQ(b.crypto.STA_Export(resp, reply, &rlen, &rid, 0), 1);  // responder has no query yet
  EXPECT_EQ(b.crypto.STA_Export(resp, reply, &rlen, &rid, 1), 1);  // a responder never queries
  EXPECT_EQ(a.crypto.STA_ImportReply(init, query, 10, 1, 0), 1);   // nothing exported yet
  ASSERT_EQ(a.crypto.STA_Export(init, query, &qlen, &qid, 1), 0);
  unsigned again = sizeof reply;
  std::uint16_t qid2 = 0;
  EXPECT_EQ(a.crypto.STA_Export(init, reply, &again, &qid2, 1), 1);  // second export
  EXPECT_EQ(again, sizeof reply);
  EXPECT_EQ(a.crypto.STA_ImportReply(init, query, qlen, qid, 1), 1);  // initiator never imports a query

  // A buffer too small for the query is a failed step.
  std::uint32_t small = b.crypto.Open(1);
  // The prime alone takes 128 bytes, so 100 cannot hold the record.
  unsigned tiny = 100;
  EXPECT_EQ(b.crypto.STA_Export(small, reply, &tiny, &rid, 1), -1);
  b.crypto.Close(small);

  ASSERT_EQ(b.crypto.STA_ImportReply(resp, query, qlen, qid, 1), 0);
  EXPECT_EQ(b.crypto.STA_ImportReply(resp, query, qlen, qid, 1), 1);  // second query
  ASSERT_EQ(b.crypto.STA_Export(resp, reply, &rlen, &rid, 0), 0);

  // A reply with another query id, or one byte short or long, is refused
  // and the initiator keeps waiting for the right one.
  EXPECT_EQ(a.crypto.STA_ImportReply(init, reply, rlen, std::uint16_t(qid + 1), 0), -1);
  EXPECT_EQ(a.crypto.STA_ImportReply(init, reply + 1, rlen - 1, qid, 0), -1);
  // One zero byte in front leaves the number unchanged, so this reply can be refused only for its
  // length.
  std::uint8_t longer[129] = {0};
  std::copy(reply, reply + 128, longer + 1);
  EXPECT_EQ(a.crypto.STA_ImportReply(init, longer, 129, qid, 0), -1);
  EXPECT_FALSE(a.crypto.IsKeyed(init));
  // The right reply is still taken after three refusals, so a damaged one does not use up the
  // exchange.
  EXPECT_EQ(a.crypto.STA_ImportReply(init, reply, rlen, qid, 0), 0);
  EXPECT_TRUE(a.crypto.IsKeyed(init));
  EXPECT_EQ(a.crypto.STA_ImportReply(init, reply, rlen, qid, 0), 1);
}

TEST_F(CPGCryptoTest, StatusExpiresAfter1500ms) {
  std::uint32_t h = a.crypto.Open(1);
  a.ms += 1499;
  EXPECT_EQ(a.crypto.StatusExpired(h), 0u);
  std::uint8_t query[512];
  unsigned qlen = sizeof query;
  std::uint16_t qid = 0;
  ASSERT_EQ(a.crypto.STA_Export(h, query, &qlen, &qid, 1), 0);  // a state change restarts it
  // Opened at 1000, exported at 2499, now 3998: that is 2998 ms after Open but 1499 after the
  // export, so the check passes only because the export restarted the count. One more millisecond
  // makes 1500.
  a.ms += 1499;
  EXPECT_EQ(a.crypto.StatusExpired(h), 0u);
  a.ms += 1;
  EXPECT_EQ(a.crypto.StatusExpired(h), 1u);
}

TEST_F(CPGCryptoTest, CrossingQueriesKeepTheHigherQueryId) {
  std::uint32_t h = a.crypto.Open(1);
  std::uint8_t query[512];
  unsigned qlen = sizeof query;
  std::uint16_t own = 0;
  EXPECT_EQ(a.crypto.QueryCollide(h, 0), 1u);  // not waiting yet
  ASSERT_EQ(a.crypto.STA_Export(h, query, &qlen, &own, 1), 0);
  struct Case {
    int delta;
    unsigned want;
  };
  // The answer is 0 when the incoming id is lower than the slot's own, and 1 when it is equal or
  // higher. With an own id of 500, 499 gives 0 while 500 and 501 give 1.
  for (Case c : {Case{-1, 0u}, Case{0, 1u}, Case{1, 1u}}) {
    int incoming = int(own) + c.delta;
    // Ids are 16 bits wide. Without this, an own id of 0 would turn -1 into 65535, a higher id
    // where the case wants a lower one.
    if (incoming < 0 || incoming > 0xFFFF) continue;
    EXPECT_EQ(a.crypto.QueryCollide(h, std::uint16_t(incoming)), c.want) << c.delta;
  }
}

// Query records built by hand, as a hostile initiator would send them.
Bytes mpiBytes(const mbedtls_mpi &v) {
  Bytes b(mbedtls_mpi_size(&v));
  mbedtls_mpi_write_binary(&v, b.data(), b.size());
  return b;
}
// Writes each field as a two-byte big-endian length and its bytes, then an empty last field. A
// 256-byte prime starts with 01 00. Nothing is checked, so fields that make no sense go in as they
// are.
Bytes record(const Bytes &p, const Bytes &g, const Bytes &gx) {
  Bytes r;
  for (const Bytes *f : {&p, &g, &gx}) {
    r.push_back(std::uint8_t(f->size() >> 8));
    r.push_back(std::uint8_t(f->size()));
    r.insert(r.end(), f->begin(), f->end());
  }
  r.push_back(0);
  r.push_back(0);
  return r;
}

struct HostileCase {
  const char *name;
  Bytes query;
};

// gtest finds this by argument lookup and prints the name; its default would dump the query bytes.
void PrintTo(const HostileCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<HostileCase> hostileCases() {
  mbedtls_mpi p, small, composite, big, v;
  for (auto *m : {&p, &small, &composite, &big, &v}) mbedtls_mpi_init(m);
  mbedtls_mpi_read_string(&p, 16, kPrime2048);
  Bytes good = mpiBytes(p);
  // 2^521 - 1 is prime, but far too small a group.
  mbedtls_mpi_lset(&small, 1);
  mbedtls_mpi_shift_l(&small, 521);
  mbedtls_mpi_sub_int(&small, &small, 1);
  // 2^1023 + 1 is divisible by 3.
  mbedtls_mpi_lset(&composite, 1);
  // 2 is -1 modulo 3, so an odd power of it plus 1 is 0 modulo 3. The number has 1024 bits, the
  // length of a 128-byte prime.
  mbedtls_mpi_shift_l(&composite, 1023);
  mbedtls_mpi_add_int(&composite, &composite, 1);
  // Refused by its size alone, before any primality work.
  mbedtls_mpi_lset(&big, 1);
  // 2^2055 + 1 has 2056 bits, 257 bytes: one byte more than the 2048-bit prime above.
  mbedtls_mpi_shift_l(&big, 2055);
  mbedtls_mpi_add_int(&big, &big, 1);
  // p - 1 is -1 modulo p, and its powers are only 1 and p - 1. As a generator or public value it
  // would leave just two possible shared values.
  mbedtls_mpi_sub_int(&v, &p, 1);
  Bytes pMinus1 = mpiBytes(v);
  Bytes smallB = mpiBytes(small), compositeB = mpiBytes(composite), bigB = mpiBytes(big);
  for (auto *m : {&p, &small, &composite, &big, &v}) mbedtls_mpi_free(m);

  // Braces list elements here, so each vector is one byte long. zero is a field of length 1
  // holding 0, unlike EmptyPublic, whose length is 0.
  const Bytes two{2}, one{1}, zero{0};
  Bytes truncated = record(good, two, two);
  // The prime's length still says 256, but only 98 bytes follow it.
  truncated.resize(100);
  Bytes overlong = record(good, two, two);
  // The length becomes 0xFF00, 65280 bytes, in a record of 266.
  overlong[0] = 0xFF;  // prime length beyond the record
  return {
      {"SmallPrime", record(smallB, two, two)},
      {"CompositeModulus", record(compositeB, two, two)},
      {"PrimeAbove2048Bits", record(bigB, two, two)},
      {"GeneratorOne", record(good, one, two)},
      {"GeneratorPMinus1", record(good, pMinus1, two)},
      {"GeneratorZero", record(good, zero, two)},
      {"PublicOne", record(good, two, one)},
      {"PublicPMinus1", record(good, two, pMinus1)},
      {"PublicAbovePrime", record(good, two, Bytes(good.size() + 1, 0xFF))},
      {"EmptyPublic", record(good, two, {})},
      {"TruncatedRecord", truncated},
      {"PrimeLengthBeyondRecord", overlong},
      {"Empty", {}},
  };
}

class CPGCryptoHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CPGCryptoHostileTest, ResponderRefusesTheQuery) {
  CPGCrypto crypto;
  ASSERT_TRUE(crypto.Initialize(1));
  std::uint32_t h = crypto.Open(0);
  const Bytes &q = GetParam().query;
  EXPECT_EQ(crypto.STA_ImportReply(h, q.data(), unsigned(q.size()), 7, 1), -1);
  // Still waiting for a query: no reply can be made from the refused one.
  std::uint8_t reply[512];
  unsigned rlen = sizeof reply;
  std::uint16_t rid = 0;
  // 1 is the wrong-state answer, the same as for a slot that never saw a query; 0 would mean that
  // the refused values had been kept.
  EXPECT_EQ(crypto.STA_Export(h, reply, &rlen, &rid, 0), 1);
}

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Groups, CPGCryptoHostileTest, ::testing::ValuesIn(hostileCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CPGCryptoReplyTest, InitiatorRefusesAPublicValueOutOfRange) {
  CPGCrypto crypto;
  ASSERT_TRUE(crypto.Initialize(1));
  // A public value of 0 or 1 would fix the shared value at 0 or 1, whatever the initiator's secret
  // is.
  for (std::uint8_t last : {0, 1}) {
    std::uint32_t h = crypto.Open(1);
    std::uint8_t query[512];
    unsigned qlen = sizeof query;
    std::uint16_t qid = 0;
    ASSERT_EQ(crypto.STA_Export(h, query, &qlen, &qid, 1), 0);
    std::uint8_t reply[CPGCrypto::kReplyBytes] = {};
    // Zeros in front pad the value to the full length, so the length is right and the number
    // itself is what gets refused.
    reply[CPGCrypto::kReplyBytes - 1] = last;
    EXPECT_EQ(crypto.STA_ImportReply(h, reply, sizeof reply, qid, 0), -1) << int(last);
    EXPECT_FALSE(crypto.IsKeyed(h));
    // The table has one slot, so without this the second round's Open would return 0.
    crypto.Close(h);
  }
}

}  // namespace
