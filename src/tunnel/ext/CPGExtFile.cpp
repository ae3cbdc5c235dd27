/*
 * Serves file transfers through stdio streams. OnOpen turns the option text into a mode and stores
 * a FILE pointer as the instance; OnRead and OnWrite take that pointer back and position it
 * through seekTo before each transfer. The caller holds the stream, so each successful open needs
 * one OnClose.
 */
#include "tunnel/ext/CPGExtFile.h"

#include <cstdio>
#include <cstdlib>

#include "CPGOMLParser.h"
#include "pgUtil.h"

namespace {

constexpr uint64_t kSeekStep = 0x40000000;  // 1 GiB

// The open mode from "Option.Mode"; 0 when absent or not a number.
unsigned int modeOf(const char *option) {
  if (!option) return 0;
  IPGOMLParser *parser = pgOMLParserNew();
  IPGString *text = pgStringNew(option);
  unsigned int mode = 0;
  if (parser && text) {
    const char *v = parser->GetContent(text, "Option.Mode");
    char *end = nullptr;
    if (v && *v) {
      const unsigned long m = std::strtoul(v, &end, 10);
      // The number must reach the end of the text: "2x" leaves end at the x and keeps mode 0, as
      // does a value above 3.
      if (end && *end == '\0' && m <= 3) mode = unsigned(m);
    }
  }
  if (text) text->Release();
  if (parser) parser->Release();
  return mode;
}

// An offset of 2.5 GiB is walked as 1, 1 and 0.5 GiB. The seek also lets a stream opened for
// update switch between reading and writing, which C requires a positioning call for.
bool seekTo(FILE *f, uint64_t offset) {
  if (fseeko(f, 0, SEEK_SET) != 0) return false;
  while (offset) {
    const uint64_t step = offset < kSeekStep ? offset : kSeekStep;
    if (fseeko(f, off_t(step), SEEK_CUR) != 0) return false;
    offset -= step;
  }
  return true;
}

}  // namespace

void CPGExtFile::Release() {
  OnClean();
  delete this;
}

int CPGExtFile::OnInitialize(unsigned int, IPGExtProc *proc, unsigned int) {
  m_proc = proc;
  return 1;
}

int CPGExtFile::OnOpen(void **inst, const char *path, const char *option, unsigned int, unsigned int,
                       unsigned int) {
  if (!inst || !path || !*path) return 0;
  CPGStringConv conv(path, CPGStringConv::kLocal, false);
  const char *p = conv.Get(CPGStringConv::kUtf8);
  FILE *f = nullptr;
  switch (modeOf(option)) {
    case 1:
      f = std::fopen(p, "rb");
      break;
    case 2:
      f = std::fopen(p, "rb+");
      // "wb+" empties an existing file, so it is tried only after "rb+" has failed.
      if (!f) f = std::fopen(p, "wb+");
      break;
    case 3:
      f = std::fopen(p, "wb+");
      break;
    default:
      return 0;
  }
  if (!f) return 0;
  *inst = f;
  return 1;
}

void CPGExtFile::OnClose(void *inst, unsigned int, unsigned int) {
  if (!inst) return;
  FILE *f = static_cast<FILE *>(inst);
  std::fflush(f);
  std::fclose(f);
}

int CPGExtFile::OnWrite(void *inst, unsigned int, void *data, unsigned int *len, uint64_t offset) {
  if (!inst || !len || (!data && *len)) return 0;
  FILE *f = static_cast<FILE *>(inst);
  if (!seekTo(f, offset)) return 0;
  const size_t n = *len ? std::fwrite(data, 1, *len, f) : 0;
  // 3 means the stream took all bytes; some may stay in its buffer until a later seek or OnClose.
  return n == *len ? 3 : 0;
}

int CPGExtFile::OnRead(void *inst, unsigned int, void *data, unsigned int *len, uint64_t offset) {
  if (!inst || !len || (!data && *len)) return 0;
  FILE *f = static_cast<FILE *>(inst);
  if (!seekTo(f, offset)) return 0;
  const size_t n = *len ? std::fread(data, 1, *len, f) : 0;
  if (n == *len) return 3;
  // A short count is either an error or the end of the file. Reading 4096 bytes at offset 0 of a
  // 1000-byte file gives 2 with *len set to 1000.
  if (std::ferror(f)) return 0;
  *len = unsigned(n);
  return 2;
}
