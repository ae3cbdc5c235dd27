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

namespace {

// bytes from one iconv encoding into another; nothing when a byte sequence
// is invalid or incomplete, or iconv lacks an encoding.
std::optional<QByteArray> convert(const QByteArray &bytes, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Twice the input and a little more holds any of these encodings' output;
  // the buffer doubles when it does not.
  QByteArray out(bytes.size() * 2 + 16, Qt::Uninitialized);
  char *in = const_cast<char *>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char *put = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &put, &outLeft) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      const qsizetype used = put - out.data();
      out.resize(out.size() * 2);
      put = out.data() + used;
      outLeft = static_cast<size_t>(out.size() - used);
      continue;
    }
    ok = false;  // EILSEQ (invalid) or EINVAL (cut short)
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(put - out.data());
  return out;
}

}  // namespace

std::optional<QString> decodeAs(const QByteArray &bytes, const char *encoding) {
  if (std::strcmp(encoding, "UTF-8") == 0) return strictUtf8(bytes);
  const std::optional<QByteArray> utf8 = convert(bytes, "UTF-8", encoding);
  if (!utf8) return std::nullopt;
  return strictUtf8(*utf8);
}

std::optional<QByteArray> encodeAs(const QString &text, const char *encoding) {
  if (std::strcmp(encoding, "UTF-8") == 0) return text.toUtf8();
  return convert(text.toUtf8(), encoding, "UTF-8");
}

std::optional<QString> decode(const QByteArray &bytes) {
  for (const char *encoding : {"UTF-8", "GB18030", "GBK"})
    if (std::optional<QString> text = decodeAs(bytes, encoding)) return text;
  return std::nullopt;
}

}  // namespace TextDecoding
