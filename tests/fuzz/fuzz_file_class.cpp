// Fuzzes the file class's receive side: messages of every method from the
// peer (start requests, replies, cancels, stops, pause reports and queries,
// data) reach an object that is idle, starting or running, and the
// application's request and answer records are read from the same input.
// Runs over the two-node stand-in of the class tests with the real file
// extension on a private temporary folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tunnel/class/FileClassFakes.h"
#include "tunnel/ext/CPGExtFile.h"

using namespace filetest;

namespace {

std::string folder() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/fuzzfile-XXXXXX";
    const char *d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  CPGExtFile extA, extB;
  FakePair p;
  p.a.setExt(0, &extA);
  p.b.setExt(0, &extB);
  p.a.init(4, data[0] & 1);
  p.b.init(4, data[0] & 1);
  const std::string dir = folder();
  p.b.cls.SetFileRoot(dir);
  p.b.app = [&](FakeFileNode &n, const ExtReq &r) {
    if (r.method == kPGFileExtPut || r.method == kPGFileExtGet)
      n.answer(r.object, 0, "(Path){" + dir + "/in.bin}(TimerVal){1}", r.handle);
  };
  const unsigned int fa = p.a.addFile("F", data[1] & 0xF);
  const unsigned int fb = p.b.addFile("F", data[1] & 0xF);
  (void)fa;
  const unsigned int stage = data[2] % 3;
  if (stage >= 1) {
    // A start from A makes B's object starting, then running.
    const std::string req = "(Path){" + dir + "/out.bin}(PeerPath){in.bin}(TimerVal){0}(Offset){0}(Size){64}";
    p.a.request(fa, kPGFileReqGet, req, 1);
    for (int i = 0; i < (stage == 2 ? 6 : 1); ++i) p.a.round(), p.b.round();
  }
  // The rest: messages of up to 300 bytes, each with a method, a flag and a
  // session that is either the right one or taken from the input.
  size_t pos = 3;
  while (pos + 3 <= size) {
    const unsigned int method = data[pos] % 10;
    const unsigned int flag = data[pos + 1] & 1;
    const size_t len = std::min<size_t>(data[pos + 2] + (method == 1 ? 40 : 0), size - pos - 3);
    Msg m;
    m.object = fb;
    m.method = method;
    m.flag = flag;
    m.session = (data[pos + 1] & 2) ? 0x1234 : 0;
    m.data.assign(data + pos + 3, data + pos + 3 + len);
    p.a.deliver(m, method == 0 ? 3 : 0);
    pos += 3 + len;
    p.b.round();
    p.a.round();
  }
  const std::string text(reinterpret_cast<const char *>(data), size);
  p.b.request(fb, kPGFileReqOption, text, 0);
  p.b.requestBin(fb, kPGFileReqPut, data, unsigned(size), 0);
  p.b.answer(fb, 0, text, 0x300001);
  p.b.advance(6);
  for (int i = 0; i < 4; ++i) p.a.round(), p.b.round();
  return 0;
}
