// Feeds arbitrary bytes to the OML parser: as a document walked with paths
// taken from the input, edited, escaped and unescaped. Also checks that an
// element built from any name, class and content reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CPGOMLParser.h"

namespace {

using StrPtr = std::unique_ptr<IPGString, PGReleaser>;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Cuts the input at zero bytes into up to four texts.
struct Pieces {
  std::string part[4];
  explicit Pieces(const uint8_t *data, size_t size) {
    size_t i = 0;
    for (int k = 0; k < 4 && i <= size; ++k) {
      const void *z = std::memchr(data + i, 0, size - i);
      const size_t end = z ? size_t(static_cast<const uint8_t *>(z) - data) : size;
      part[k].assign(reinterpret_cast<const char *>(data + i), end - i);
      i = end + 1;
    }
  }
};

// A path that names exactly `name` at the top level: the line-feed form
// with a separator the name does not contain.
std::string exactPath(const std::string &name) {
  for (int c = 1; c < 256; ++c) {
    if (name.find(char(c)) == std::string::npos) return std::string("\n") + char(c) + name;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Pieces in(data, size);
  const std::string &text = in.part[0];
  const std::string &path = in.part[1];
  std::unique_ptr<IPGOMLParser, PGReleaser> parser(pgOMLParserNew());
  if (!parser) return 0;

  // Lookups and edits on an arbitrary document.
  StrPtr docStr(pgStringNew(text.c_str()));
  IPGString *doc = docStr.get();
  const std::string before = doc->Str();
  parser->GetName(doc, path.c_str());
  parser->GetClass(doc, path.c_str());
  parser->GetContent(doc, path.c_str());
  for (unsigned int skip = 0; skip < 4; ++skip) {
    StrPtr ele(parser->GetEle(doc, path.c_str(), 2, skip));
    if (ele) {
      check(ele->Length() <= doc->Length());
      parser->GetName(ele.get(), "");
    }
  }
  check(before == doc->Str());
  parser->SetConntent(doc, path.c_str(), in.part[2].c_str());
  parser->SetName(doc, path.c_str(), in.part[3].c_str());
  parser->SetClass(doc, path.c_str(), in.part[2].c_str());
  parser->InsertEle(doc, path.c_str(), unsigned(size % 5), in.part[2].c_str(), in.part[3].c_str(), "");
  parser->DeleteEle(doc, path.c_str(), unsigned(size % 3), unsigned(size % 2));

  // Escaping round trip.
  StrPtr plain(pgStringNew(text.c_str()));
  parser->Encode(plain.get());
  for (const char *p = plain->Str(); *p; ++p) check(!std::strchr("()[]{}", *p));
  parser->Decode(plain.get());
  check(std::strcmp(plain->Str(), text.c_str()) == 0);

  // An element built from any three texts reads them back.
  StrPtr ele(parser->NewEle(in.part[1].c_str(), in.part[2].c_str(), in.part[3].c_str()));
  if (ele) {
    const std::string p = exactPath(in.part[1]);
    if (!p.empty()) {
      const char *name = parser->GetName(ele.get(), p.c_str());
      check(name && in.part[1] == name);
      const char *cls = parser->GetClass(ele.get(), p.c_str());
      check(cls && in.part[2] == cls);
      const char *content = parser->GetContent(ele.get(), p.c_str());
      check(content && in.part[3] == content);
    }
  }

  // A formatted template keeps its shape whatever the value holds.
  CPGStringValue out;
  if (pgOMLFormat(out, "(Option){(Text){%s}(Size){%u}}", in.part[0].c_str(), unsigned(size))) {
    StrPtr opt(pgStringNew(out.Str()));
    const char *got = parser->GetContent(opt.get(), "Option.Text");
    check(got && in.part[0] == got);
  }
  return 0;
}
