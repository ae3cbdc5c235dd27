/*
 * Turns a request in either form into strings, one per asked field in list order, so callers
 * handle both forms alike. The out array must have room for every listed field, as nothing here
 * checks it.
 */
#include "tunnel/class/PGPeerRequest.h"

#include <cstdlib>
#include <cstring>

#include "CPGOMLParser.h"
#include "CPGString.h"

namespace pgpeer {

unsigned int readRecord(const void *data, unsigned int len, unsigned int recSize,
                        std::initializer_list<ReqField> fields, std::string *out) {
  if (!data) return 2;
  if (len == 0) {
    CPGString doc(static_cast<const char *>(data));
    IPGOMLParser *parser = pgOMLParserNew();
    if (!parser) return 1;
    unsigned int k = 0;
    for (const ReqField &f : fields) {
      const char *t = parser->GetContent(&doc, f.name);
      // A missing element and an empty one look the same to the caller.
      out[k++] = t ? t : "";
    }
    parser->Release();
    return 0;
  }
  if (len != recSize) return 2;
  const auto *d = static_cast<const uint8_t *>(data);
  unsigned int k = 0;
  for (const ReqField &f : fields) {
    if (f.number) {
      uint32_t v = 0;
      std::memcpy(&v, d + f.offset, 4);
      out[k++] = std::to_string(v);
    } else {
      // The zero must lie inside the slot, or the assignment below would read on into the next
      // field. Fields already stored in out stay there when this returns 2.
      if (!std::memchr(d + f.offset, 0, f.size)) return 2;
      out[k++] = reinterpret_cast<const char *>(d + f.offset);
    }
  }
  return 0;
}

// Parsing stops at the first non-digit, so "12ab" gives 12, and the result keeps only the low 32
// bits.
unsigned int number(const std::string &text) {
  return unsigned(std::strtoul(text.c_str(), nullptr, 10));
}

bool slotText(const uint8_t *d, unsigned int size, std::string &out) {
  const void *end = std::memchr(d, 0, size);
  if (!end) return false;
  out.assign(reinterpret_cast<const char *>(d), static_cast<const uint8_t *>(end) - d);
  return true;
}

bool omlTexts(const void *data, std::initializer_list<const char *> names, std::string *out) {
  CPGString doc(static_cast<const char *>(data));
  IPGOMLParser *parser = pgOMLParserNew();
  if (!parser) return false;
  unsigned int k = 0;
  for (const char *name : names) {
    const char *t = parser->GetContent(&doc, name);
    out[k++] = t ? t : "";
  }
  parser->Release();
  return true;
}

}  // namespace pgpeer
