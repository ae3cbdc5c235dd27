#pragma once
// The engine's plain helper library: files and folders, the text holder,
// checksums and encodings, wire string fields, zero-run packing, random
// stamps, byte buffers, dates and the console debug log.
//
// Results: 1 for success and 0 for failure unless a function says otherwise.
// Paths and texts are in the engine's local encoding, which is UTF-8 here.
// Every function that reads or writes a caller's buffer checks the given
// size before it touches a byte.
//
// Threading: no shared state except the console switch; callable from any
// thread. Random values come from the OS generator (pgOsRand.h).

#include <cstdint>
#include <cstdio>

#include "PGAddr.h"

// ---- Files and folders ----

// Reads up to *len bytes at offset. 1 when all were read or the file ended
// first (*len = the count), 0 when the file cannot be opened or sought.
unsigned int pgFileRead(const char *path, void *buf, unsigned int *len, uint64_t offset);
// offset kPgFileTruncate: creates or empties the file and writes from the
// start; other offsets update in place (creating a missing file). 1 when at
// least one byte was written (*len = the count).
inline constexpr uint64_t kPgFileTruncate = ~uint64_t(0);
unsigned int pgFileWrite(const char *path, const void *data, unsigned int *len, uint64_t offset);
// Size and local modification time ("YYYY-MM-DD,hh:mm:ss") of a readable
// file; either output may be null. 0 for an empty path, an unreadable file,
// or a time that does not fit.
unsigned int pgFileInfo(const char *path, uint64_t *size, char *timeBuf, unsigned int timeSize);
// Copies in 4096-byte pieces; the third argument is accepted and ignored.
unsigned int pgFileCopy(const char *src, const char *dst, unsigned int unused = 0);
unsigned int pgFileRename(const char *from, const char *to);
void pgFileDelete(const char *path);

// Buffer sizes pgPathSplit writes into: folder and name at most 1023
// characters (cut), extension at most 63 (else empty), drive always empty.
inline constexpr unsigned int kPgPathPartSize = 1024;
inline constexpr unsigned int kPgPathExtSize = 64;
unsigned int pgPathSplit(const char *path, char *drive, char *folder, char *name, char *ext);

// Creates a folder with mode 0771 whatever the process's file mask (which it
// leaves alone); 1 when created or already there.
unsigned int pgDirCreate(const char *path);
void pgDirDelete(const char *path);

struct PGDir;
// A listing handle, or null. Release with pgDirClose.
PGDir *pgDirOpen(const char *path);
// The next entry: is-file (0 for folders), low 32 bits of its size, its name
// cut to nameSize - 1, its modification time. 1 when an entry was read (0
// when the time did not fit, the entry consumed all the same); 0 at the end.
unsigned int pgDirRead(PGDir *dir, unsigned int *isFile, unsigned int *size, char *name,
                       unsigned int nameSize, char *timeBuf, unsigned int timeSize);
void pgDirClose(PGDir *dir);
// "$HOME/download", created when missing.
unsigned int pgDirDownload(char *buf, unsigned int size);
// The program's own path is not offered: always 0.
unsigned int pgSelfPath(char *buf, unsigned int size = 0);
void pgSleep(unsigned int ms);

// ---- Text holder ----

// Holds one text and caches its conversions. Encodings: 1 local, 2 UTF-8,
// 3 wide. Local and UTF-8 are the same bytes here; the wide form is not
// offered (Set refuses it and Get returns an empty text).
class CPGStringConv {
 public:
  enum : unsigned int { kNone = 0, kLocal = 1, kUtf8 = 2, kWide = 3 };

  CPGStringConv() = default;
  CPGStringConv(const char *text, unsigned int encoding, bool copy);
  ~CPGStringConv() { Clear(); }
  CPGStringConv(const CPGStringConv &) = delete;
  CPGStringConv &operator=(const CPGStringConv &) = delete;

  unsigned int Set(const char *text, unsigned int encoding, bool copy);
  // Never null; valid until the holder changes or dies.
  const char *Get(unsigned int encoding);
  void Clear();

  // 1 for well-formed UTF-8 (sequences of up to six bytes) holding at least
  // one multi-byte sequence; 0 for plain ASCII or malformed text.
  static unsigned int IsUtf8(const char *text);

 private:
  const char *m_text = nullptr;  // the held text, owned when m_owned
  bool m_owned = false;
  unsigned int m_encoding = kNone;
  unsigned int m_present = 0;   // bit 1 << encoding for the text and each cached form
  char *m_converted = nullptr;  // the cached other form (local <-> UTF-8)
};

// 1 when every byte >= 0x80 starts a GBK-range two-byte character.
unsigned int pgStrIsDbcs(const char *text);
// Copies length bytes and a zero; 0 when length >= *size.
unsigned int pgTextConvCopy(unsigned int fromEncoding, unsigned int toEncoding, const char *src,
                            unsigned int length, char *dst, unsigned int *size);

// ---- Checksums and encodings ----

unsigned int pgSha256(const void *data, unsigned int len, unsigned char *out, unsigned int outSize);
// SHA-256 of a file's content. 0xFFFFFFFF when outSize < 32 or the file
// cannot be opened or mapped; 0 for a missing file (out untouched) and for
// an empty file (out = digest of no bytes); else the size's low 32 bits.
unsigned int pgFileHash(const char *path, unsigned char *out, unsigned int outSize);
// The first 31 Base64 characters of the text's SHA-256, zero-terminated.
unsigned int pgTextDigest(const char *text, char out[32]);
unsigned int pgBase64Encode(const void *data, unsigned int len, char *out, unsigned int outSize);
unsigned int pgBase64Encode32(const unsigned char *value, unsigned int unused, char *out,
                              unsigned int outSize);
unsigned int pgBase64Decode(const char *text, unsigned char *out, unsigned int *size);
unsigned int pgBase64Decode32(const char *text, unsigned char *out, unsigned int *size);
unsigned int pgHexEncode(const void *data, unsigned int len, char *out, unsigned int outSize);
// The value of one hex digit (either case), -1 for any other character.
int pgHexDigitValue(char c);
unsigned int pgHexDecode(const char *text, unsigned char *out, unsigned int *size);
// RC4 keystream over len bytes (in and out may be the same); 0 for an empty
// key.
unsigned int pgRC4(const void *in, void *out, unsigned int len, const unsigned char *key,
                   unsigned int keyLen);

// ---- Wire string field: BE32 n = strlen + 1, the text and its zero, zero
// padding to a multiple of 4 (n does not count the padding). ----

// The bytes used, 0 when they exceed size.
unsigned int pgStrFieldWrite(void *buf, unsigned int size, const char *text);
// The text inside buf, or null for a short, overlong or unterminated field.
const char *pgStrFieldRead(const void *buf, unsigned int size, unsigned int *used, unsigned int *textLen);

// ---- Random numbers and small helpers ----

// Random non-zero 16-bit value different from prev.
unsigned int pgRandStamp(unsigned int prev);
// Non-zero random 32-bit value.
unsigned int pgRand32();
const void *pgMemRChr(const void *data, int byte, unsigned int count);
char *pgStrCase(char *text, unsigned int upper);
int pgStrNCaseCmp(const char *a, const char *b, unsigned int n);
unsigned int pgBitField(unsigned int value, unsigned int shift, unsigned int width);

// Byte buffer record, embedded in its owner.
struct PGBuf {
  unsigned char *pucData;
  unsigned int uTag;
  unsigned int uSize;
  unsigned int uLen;
  unsigned int uPos;
};
unsigned int pgBufAlloc(PGBuf *buf, unsigned int size, unsigned int tag);
void pgBufFree(PGBuf *buf);
// Keeps *data when *size >= need; else allocates need raised to a multiple
// of granule, copying the old bytes with keep. Null when out of memory (the
// old array is then kept).
unsigned char *pgBufReserve(unsigned char **data, unsigned int *size, unsigned int need, unsigned int granule,
                            bool keep);
void pgMemFree(unsigned char **data);

// ---- Dates ----

// Parses "Y-M-D,h:m:s" (either part may be missing); outputs may be null.
unsigned int pgTimeTextParse(const char *text, unsigned int *year, unsigned int *month, unsigned int *day,
                             unsigned int *hour, unsigned int *minute, unsigned int *second);
// Day 1 is 0001-01-01 (every fourth year a leap year); returns the day.
unsigned int pgDaysToDate(unsigned int days, unsigned int *year, unsigned int *month, unsigned int *day);
// Local time as "YYYY-MM-DD,hh:mm:ss"; its length, or 0 when it does not fit.
unsigned int pgTimeStampText(char *buf, unsigned int size);

// ---- Zero-run packing: 00 + count (1..128) for each run of zero bytes ----

// *size in: room, out: packed length. 0 when the output does not fit.
unsigned int pgZeroRunPack(const void *src, unsigned int len, void *dst, unsigned int *size);
// *size in: room, out: unpacked length. 0 when the room runs out or the
// input ends with a zero that has no count.
unsigned int pgZeroRunUnpack(const void *src, unsigned int len, void *dst, unsigned int *size);

// ---- Console debug log (standard output, off at start) ----

void pgLogDebugEnable(unsigned int on);
void pgLogDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void pgLogDebugHex(const void *data, unsigned int len);
