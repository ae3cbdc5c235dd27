// Feeds arbitrary bytes, as the header lines of a ranged download's answers
// streaming in one at a time, to the reader the libcurl road keeps them with
// (curlfetch::AnswerHeaders), then reads the answer's range and validator as
// the download does. Every value kept stays bounded; a status line forgets
// the headers before it, so the headers kept are those of the last answer
// alone; a blank line, and only it, ends a head; the names are read without
// case; and the validator is empty or one printable line, never a weak ETag.

#include "FuzzReply.h"

#include "network/API/streamcontroller/RangedDownloadRules.h"
#include "network/Manager/transfer/download/CurlRangedFetch.h"

#include <QList>

using curlfetch::AnswerHeaders;
using fuzzreply::check;

namespace {

bool sameHeaders(const AnswerHeaders &a, const AnswerHeaders &b) {
  return a.contentRange == b.contentRange && a.etag == b.etag && a.lastModified == b.lastModified;
}

// The line with every header name's letters swapped in case.
QByteArray otherCase(const QByteArray &line) {
  const qsizetype colon = line.indexOf(':');
  if (colon < 0 || line.trimmed().startsWith("HTTP/")) return line;
  QByteArray out = line;
  for (qsizetype i = 0; i < colon; ++i) {
    const char c = out[i];
    if (c >= 'a' && c <= 'z')
      out[i] = char(c - 32);
    else if (c >= 'A' && c <= 'Z')
      out[i] = char(c + 32);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  // One callback a line, each with its line end, as libcurl hands them on.
  QList<QByteArray> lines = input.split('\n');
  for (QByteArray &line : lines) line += '\n';

  AnswerHeaders all, swapped, last;
  for (const QByteArray &line : lines) {
    const bool ends = all.takeLine(line);
    check(ends == line.trimmed().isEmpty());
    check(swapped.takeLine(otherCase(line)) == ends);
    if (line.trimmed().startsWith("HTTP/")) last = AnswerHeaders();
    last.takeLine(line);
    check(all.contentRange.size() <= 257 && all.etag.size() <= 257 && all.lastModified.size() <= 257);
  }
  check(sameHeaders(all, swapped));
  check(sameHeaders(all, last));

  const QString validator = curlfetch::validatorOf(all.etag, all.lastModified);
  check(validator.size() <= 256);
  for (const QChar c : validator) check(c.unicode() >= 0x20 && c.unicode() < 0x7f);
  if (!validator.isEmpty())
    check(!validator.startsWith(QLatin1String("W/")) || validator == QString::fromLatin1(all.lastModified));
  const auto range = RangedDownloadRules::parseContentRange(all.contentRange);
  if (range.valid) check(range.first < 0 || range.total < 0 || range.first < range.total);
  return 0;
}
