#include "CPGOMLParser.h"
#include "CPGString.h"
#include "PGSandbox.h"
#include "pgUtil.h"

#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kKeyPathMax = 255;
constexpr size_t kKeySegmentMax = 63;
// The settings file holds a handful of keys; anything near 4 GB is not ours
// and cannot be read through 32-bit lengths anyway.
constexpr uint64_t kFileSizeMax = 0x7FFFFFFF;

}  // namespace

CPGSetting::~CPGSetting() {
  Close();
}

void CPGSetting::Close() {
  m_doc.reset();
  m_parser.reset();
  m_path.clear();
}

int CPGSetting::Open(const char *path) {
  Close();
  if (!path) return 0;
  m_parser.reset(pgOMLParserNew());
  if (!m_parser) return 0;
  uint64_t size = 0;
  if (pgFileInfo(path, &size, nullptr, 0)) {
    if (size > kFileSizeMax) {
      Close();
      return 0;
    }
    char *text = new (std::nothrow) char[size + 2];
    unsigned int length = static_cast<unsigned int>(size);
    if (!text || !pgFileRead(path, text, &length, 0)) {
      delete[] text;
      Close();
      return 0;
    }
    text[length] = '\0';
    m_doc.reset(pgStringNew(text));
    delete[] text;
  } else {
    m_doc.reset(pgStringNew(""));
  }
  if (!m_doc) {
    Close();
    return 0;
  }
  m_path = path;
  return 1;
}

const char *CPGSetting::Get(const char *key) {
  if (!m_doc || !m_parser || !key) return nullptr;
  return m_parser->GetContent(m_doc.get(), key);
}

int CPGSetting::Set(const char *key, const char *value) {
  if (!m_doc || !m_parser || !key || !value) return 0;
  // Edit a copy: a key that cannot be placed leaves the document as it was.
  std::unique_ptr<IPGString, PGReleaser> work(pgStringNew(m_doc->Str()));
  if (!work || !setIn(work.get(), key, value)) return 0;
  m_doc = std::move(work);
  return 1;
}

int CPGSetting::setIn(IPGString *doc, const char *key, const char *value) {
  const std::string full = key;
  size_t start = 0;
  for (;;) {
    const size_t dot = full.find('.', start);
    const size_t end = dot == std::string::npos ? full.size() : dot;
    const std::string path = full.substr(0, end);
    const std::string segment = full.substr(start, end - start);
    if (path.size() > kKeyPathMax || segment.size() > kKeySegmentMax) return 0;
    if (!m_parser->GetName(doc, path.c_str())) {
      // Append the missing element after the parent's last child ("A." names
      // the children of A; the empty path the document's top level).
      const std::string parent = full.substr(0, start);
      if (!m_parser->InsertEle(doc, parent.c_str(), 1024, segment.c_str(), "", "")) return 0;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!m_parser->SetConntent(doc, key, value)) return 0;
  // A damaged file can take the edit yet hide it from the next lookup (an
  // element left open swallows what follows); only a value that reads back
  // counts as stored.
  const char *back = m_parser->GetContent(doc, key);
  return back && std::strcmp(back, value) == 0 ? 1 : 0;
}

int CPGSetting::Save() {
  if (!m_doc || m_path.empty()) return 0;
  unsigned int length = m_doc->Length();
  return pgFileWrite(m_path.c_str(), m_doc->Str(), &length, kPgFileTruncate) ? 1 : 0;
}
