// Checksums and text encodings on mbed TLS 2.28 (the `_ret` and size-taking
// forms of the digest and Base64 calls).

#include <fcntl.h>
#include <mbedtls/base64.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "PGMbed.h"
#include "pgUtil.h"

unsigned int pgSha256(const void *data, unsigned int len, unsigned char *out, unsigned int outSize) {
  if (!out || outSize < 32 || (!data && len)) return 0;
  // The final 0 selects SHA-256 rather than SHA-224.
  return mbedtls_sha256_ret(static_cast<const unsigned char *>(data), len, out, 0) == 0 ? 1 : 0;
}

// Returns the low 32 bits of the file's size, so a file of 4 GiB plus 5 bytes gives 5. A null
// path, a failed stat and an empty file give 0, but only the empty file fills out. Other failures
// give 0xFFFFFFFF.
unsigned int pgFileHash(const char *path, unsigned char *out, unsigned int outSize) {
  constexpr unsigned int kFailed = 0xFFFFFFFFu;
  if (!out || outSize < 32) return kFailed;
  if (!path) return 0;
  CPGStringConv conv(path, CPGStringConv::kLocal, false);
  const char *sysPath = conv.Get(CPGStringConv::kUtf8);
  struct stat st {};
  if (stat(sysPath, &st) != 0) return 0;
  // Handled apart because mmap refuses a length of zero.
  if (st.st_size == 0) {
    pgSha256(nullptr, 0, out, outSize);
    return 0;
  }
  const int fd = open(sysPath, O_RDONLY | O_CLOEXEC);
  if (fd <= 0) {
    if (fd == 0) close(fd);
    return kFailed;
  }
  // Measure the open file itself, so a file swapped after the stat above is
  // hashed whole and never read past its end.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return kFailed;
  }
  const size_t size = size_t(st.st_size);
  void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    pgLogDebug("pgFileHash: mmap, pucData=0x%x", unsigned(-1));
    close(fd);
    return kFailed;
  }
  int rc;
  {
    PGSha256 ctx;
    rc = mbedtls_sha256_starts_ret(ctx.get(), 0);
    if (rc == 0) rc = mbedtls_sha256_update_ret(ctx.get(), static_cast<const unsigned char *>(map), size);
    if (rc == 0) rc = mbedtls_sha256_finish_ret(ctx.get(), out);
  }
  munmap(map, size);
  close(fd);
  return rc == 0 ? unsigned(uint64_t(size) & 0xFFFFFFFFu) : kFailed;
}

// Shortens a text to a fixed 31-character key: the digest's 32 bytes become 44 Base64 characters,
// of which the first 31 and a terminating zero are kept.
unsigned int pgTextDigest(const char *text, char out[32]) {
  if (!text || !out) return 0;
  unsigned char digest[32];
  char b64[64];
  if (!pgSha256(text, unsigned(std::strlen(text)), digest, sizeof digest)) return 0;
  if (!pgBase64Encode32(digest, 0, b64, sizeof b64)) return 0;
  std::memcpy(out, b64, 31);
  out[31] = 0;
  return 1;
}

// Needs four characters for every three bytes begun, plus the terminator: 32 bytes need an outSize
// of at least 45.
unsigned int pgBase64Encode(const void *data, unsigned int len, char *out, unsigned int outSize) {
  if (!out || outSize == 0 || (!data && len)) return 0;
  if (len == 0) {  // mbed TLS writes no terminator for empty input
    out[0] = 0;
    return 1;
  }
  size_t written = 0;
  // mbed TLS checks the room (text and terminator) before it writes.
  return mbedtls_base64_encode(reinterpret_cast<unsigned char *>(out), outSize, &written,
                               static_cast<const unsigned char *>(data), len) == 0
             ? 1
             : 0;
}

// Encodes exactly 32 bytes whatever the unnamed length says, and insists on 64 bytes of room
// although 45 are written.
unsigned int pgBase64Encode32(const unsigned char *value, unsigned int, char *out, unsigned int outSize) {
  if (!value || outSize < 64) return 0;
  return pgBase64Encode(value, 32, out, outSize);
}

// On entry *size is the room in out, on success the number of bytes decoded. A failure leaves
// *size as it was, and no terminator is added.
unsigned int pgBase64Decode(const char *text, unsigned char *out, unsigned int *size) {
  if (!text || !size || (!out && *size)) return 0;
  size_t written = 0;
  if (mbedtls_base64_decode(out, *size, &written, reinterpret_cast<const unsigned char *>(text),
                            std::strlen(text)) != 0)
    return 0;
  *size = unsigned(written);
  return 1;
}

unsigned int pgBase64Decode32(const char *text, unsigned char *out, unsigned int *size) {
  if (!text || !out || !size || *size < 32) return 0;
  // Decoding into a local buffer leaves out untouched when the text is bad or does not hold
  // exactly 32 bytes; a longer value fails for lack of room.
  unsigned char value[32];
  unsigned int n = sizeof value;
  if (!pgBase64Decode(text, value, &n) || n != 32) return 0;
  std::memcpy(out, value, 32);
  *size = 32;
  return 1;
}

unsigned int pgHexEncode(const void *data, unsigned int len, char *out, unsigned int outSize) {
  // The room is computed in 64 bits, since a len of 0x80000000 would double to 0 in 32. Passing
  // this check also keeps the 32-bit indexes below from wrapping.
  if (!out || (!data && len) || uint64_t(len) * 2 + 1 > outSize) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  const auto *p = static_cast<const unsigned char *>(data);
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  out[2 * uint64_t(len)] = 0;
  return 1;
}

// Accepts both letter cases; -1 marks a character that is no hex digit, which pgHexDecode relies
// on.
int pgHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the room in *size and returns the byte count there. "3A" becomes the single byte 58 (3 *
// 16 + 10), an odd number of digits is refused, and an empty text succeeds with size 0, even with
// a null out.
unsigned int pgHexDecode(const char *text, unsigned char *out, unsigned int *size) {
  if (!text || !size) return 0;
  const size_t n = std::strlen(text);
  if (n % 2 != 0 || n / 2 > *size || (!out && n)) return 0;
  // Check every digit before writing, so a bad text leaves out untouched.
  for (size_t i = 0; i < n; ++i) {
    if (pgHexDigitValue(text[i]) < 0) return 0;
  }
  for (size_t i = 0; i < n / 2; ++i)
    out[i] = (unsigned char)(pgHexDigitValue(text[2 * i]) << 4 | pgHexDigitValue(text[2 * i + 1]));
  *size = unsigned(n / 2);
  return 1;
}

// The same call encrypts and decrypts, as RC4 combines the data with a key stream by XOR. The
// context is set up anew each time, so the stream starts over with every call and data split over
// several calls gives a different result from one call.
unsigned int pgRC4(const void *in, void *out, unsigned int len, const unsigned char *key,
                   unsigned int keyLen) {
  if (!key || keyLen == 0 || (len && (!in || !out))) return 0;
  PGArc4 ctx;
  mbedtls_arc4_setup(ctx.get(), key, keyLen);
  return mbedtls_arc4_crypt(ctx.get(), len, static_cast<const unsigned char *>(in),
                            static_cast<unsigned char *>(out)) == 0
             ? 1
             : 0;
}
