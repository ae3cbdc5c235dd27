#include "utils/TextDecoding.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <iconv.h>

namespace TextDecoding {

namespace {

std::optional<QString> strictUtf8(const QByteArray &bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<QString> decodeAs(const QByteArray &bytes, const char *encoding) {
  if (std::strcmp(encoding, "UTF-8") == 0) return strictUtf8(bytes);
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four bytes of UTF-8 at most per input byte (GB18030 needs two or four
  // bytes for what UTF-8 writes in three or four).
  QByteArray out(bytes.size() * 2 + 16, Qt::Uninitialized);
  char *in = const_cast<char *>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char *to = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      const qsizetype used = to - out.data();
      out.resize(out.size() * 2);
      to = out.data() + used;
      outLeft = static_cast<size_t>(out.size() - used);
      continue;
    }
    ok = false;  // EILSEQ (invalid) or EINVAL (cut short)
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(to - out.data());
  return strictUtf8(out);
}

std::optional<QString> decode(const QByteArray &bytes) {
  for (const char *encoding : {"UTF-8", "GB18030", "GBK"})
    if (std::optional<QString> text = decodeAs(bytes, encoding)) return text;
  return std::nullopt;
}

}  // namespace TextDecoding
