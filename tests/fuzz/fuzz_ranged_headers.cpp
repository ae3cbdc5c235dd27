// The libcurl road of a ranged download: how it reads an answer's head, and
// what it does with the answer (write, reject or start over), driven through
// a small fake of the device and of the partial file.
//
// The head: the input's lines, streaming in one at a time, go to the reader
// the download keeps them with (curlfetch::AnswerHeaders). Every value kept
// stays bounded; a status line forgets the headers before it, so the headers
// kept are those of the last answer alone; a blank line, and only it, ends a
// head; header names are read without case; and the validator is empty or
// one printable line, never a weak ETag.
//
// The decision: the input is also read as a script. The fake device holds
// one of two versions of a file, each with its own ETag and Last-Modified,
// and answers each request as the script says (a version, a status, a range
// starting where asked or elsewhere, some of its headers, an interim answer
// first, stray header lines, a body cut short); the fake partial file and
// the origin kept with it take what the download's real decisions
// (curlfetch::resumePoint, curlfetch::decideAnswer) say. After a resume,
// bytes are written only when the answer's validator is the one kept and
// its range starts at the bytes held; the partial file is always the start
// of the version its kept validator names; and a file put in place is one
// version, whole.

#include "FuzzReply.h"

#include "network/API/streamcontroller/RangedDownloadRules.h"
#include "network/Manager/transfer/download/CurlRangedFetch.h"

#include <QList>

#include <optional>

using curlfetch::AnswerDecision;
using curlfetch::AnswerHeaders;
using fuzzreply::check;

namespace {

bool sameHeaders(const AnswerHeaders &a, const AnswerHeaders &b) {
  return a.contentRange == b.contentRange && a.etag == b.etag && a.lastModified == b.lastModified;
}

bool isStatusLine(const QByteArray &line) {
  return line.trimmed().startsWith("HTTP/");
}

// The line with every header name's letters swapped in case. A line that
// begins as a status line does in any case is left as it is: swapping it
// could make a header line a status line or the other way round.
QByteArray otherCase(const QByteArray &line) {
  const qsizetype colon = line.indexOf(':');
  if (colon < 0 || line.trimmed().toUpper().startsWith("HTTP/")) return line;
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

// Reads a head's lines (each with its line end) as the download does, and
// checks what the reader promises; the headers of the last answer.
AnswerHeaders readHead(const QList<QByteArray> &lines) {
  AnswerHeaders all, swapped, last;
  for (const QByteArray &line : lines) {
    const bool ends = all.takeLine(line);
    check(ends == line.trimmed().isEmpty());
    check(swapped.takeLine(otherCase(line)) == ends);
    if (isStatusLine(line)) last = AnswerHeaders();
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
  return all;
}

// The input as a stream of choices; 0 once it is spent.
class Choices {
 public:
  Choices(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
  bool more() const { return m_at < m_size; }
  // Up to `most` bytes, to the next line end (which is taken, not kept).
  QByteArray line(int most) {
    QByteArray out;
    while (more() && out.size() < most) {
      const char c = char(next());
      if (c == '\n') break;
      out += c;
    }
    return out;
  }

 private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_at = 0;
};

struct Version {
  QByteArray bytes;
  QByteArray etag;
  QByteArray lastModified;
};

// The partial file and the origin kept with it, as the download queue keeps them.
struct Partial {
  QByteArray bytes;
  std::optional<PartialOrigin> kept;
};

struct Outcome {
  bool ok = false;
  bool restart = false;
};

class Fake {
 public:
  Fake(Choices &in) : m_in(in) {
    const int lengthA = 1 + in.next() % 24;
    const int lengthB = 1 + in.next() % 24;
    for (int i = 0; i < lengthA; ++i) m_versions[0].bytes += char('a' + i % 13);
    for (int i = 0; i < lengthB; ++i) m_versions[1].bytes += char('A' + i % 11);
    m_versions[0].etag = "\"v1\"";
    m_versions[0].lastModified = "Mon, 14 Dec 2026 09:00:00 GMT";
    m_versions[1].etag = "\"v2\"";
    m_versions[1].lastModified = "Tue, 15 Dec 2026 09:00:00 GMT";
    // What an earlier run left: nothing, or the start of a version with its
    // origin (or without it, when it was lost).
    const uint8_t left = in.next();
    if (left % 3 != 0) {
      const Version &v = m_versions[left % 2];
      m_partial.bytes = v.bytes.left(in.next() % (v.bytes.size() + 1));
      if (left % 3 == 1)
        m_partial.kept = PartialOrigin{QString::fromLatin1(in.next() % 2 ? v.etag : v.lastModified),
                                       qint64(v.bytes.size())};
    }
    checkHeld();
  }

  // One download, as curlfetch::run goes about it; true when the file was put in place.
  bool run() {
    const curlfetch::ResumePoint point =
        curlfetch::resumePoint(quint64(m_partial.bytes.size()), m_partial.kept);
    if (point.empty) m_partial.bytes.clear();
    if (point.dropLast) m_partial.bytes.truncate(qsizetype(point.start));
    check(quint64(m_partial.bytes.size()) == point.start);
    check(point.start == 0 || (point.origin && point.origin == m_partial.kept));
    Outcome outcome = attempt(point.start, point.origin);
    if (outcome.restart) {
      m_partial.bytes.clear();
      outcome = attempt(0, std::nullopt);
      check(!outcome.restart);  // a request from 0 has nothing to differ from
    }
    if (!outcome.ok) return false;
    // In place: one version, whole.
    check(m_partial.bytes == m_versions[0].bytes || m_partial.bytes == m_versions[1].bytes);
    m_partial = Partial();
    return true;
  }

 private:
  // The version a validator names; -1 for none.
  int versionOf(const QString &validator) const {
    for (int i = 0; i < 2; ++i)
      if (validator == QLatin1String(m_versions[i].etag) ||
          validator == QLatin1String(m_versions[i].lastModified))
        return i;
    return -1;
  }

  // The bytes held are the start of the version their kept validator names.
  void checkHeld() const {
    if (m_partial.bytes.isEmpty() || !m_partial.kept || m_partial.kept->validator.isEmpty()) return;
    const int v = versionOf(m_partial.kept->validator);
    check(v >= 0);
    check(m_versions[v].bytes.startsWith(m_partial.bytes));
  }

  // A stray line the reader takes for none of the headers it keeps.
  QByteArray strayLine() {
    const QByteArray line = m_in.line(48);
    AnswerHeaders probe;
    if (line.trimmed().isEmpty() || isStatusLine(line) || probe.takeLine(line) ||
        !probe.contentRange.isEmpty() || !probe.etag.isEmpty() || !probe.lastModified.isEmpty())
      return QByteArray();
    return line + "\r\n";
  }

  // One request from `start`; the device answers as the script says.
  Outcome attempt(quint64 start, const std::optional<PartialOrigin> &origin) {
    const Version &v = m_versions[m_in.next() % 2];
    const qint64 length = v.bytes.size();
    static constexpr int kStatuses[] = {206, 206, 206, 200, 416, 203, 500, 302};
    int status = kStatuses[m_in.next() % (sizeof kStatuses / sizeof kStatuses[0])];
    qint64 first = qint64(start);
    if (status == 206) {
      switch (m_in.next() % 6) {
        case 0:
          first = first > 0 ? first - 1 : 0;
          break;
        case 1:
          ++first;
          break;
        case 2:
          first = 0;
          break;
        default:
          break;
      }
      if (first >= length) status = 416;
    }
    QByteArray body;
    if (status == 206)
      body = v.bytes.mid(first);
    else if (status == 200 || status == 203)
      body = v.bytes;
    else
      body = "<html>no</html>";

    const uint8_t shown = m_in.next();
    const bool otherCaseNames = shown & 0x20;
    const auto header = [otherCaseNames](const char *name, const QByteArray &value) {
      const QByteArray n = otherCaseNames ? QByteArray(name).toUpper() : QByteArray(name);
      return n + ": " + value + "\r\n";
    };
    QList<QByteArray> lines;
    if (shown & 0x80) {
      lines << "HTTP/1.1 100 Continue\r\n";
      lines << header("ETag", m_versions[1 - (&v - m_versions)].etag);  // forgotten with the interim answer
      lines << "\r\n";
    }
    lines << "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
    if (shown & 0x01)
      lines << header("ETag", v.etag);
    else if (shown & 0x02)
      lines << header("ETag", "W/" + v.etag);
    if (shown & 0x04) lines << header("Last-Modified", v.lastModified);
    if (status == 206 && (shown & 0x08)) {
      const QByteArray total = (shown & 0x10) ? QByteArray("*") : QByteArray::number(length);
      lines << header("Content-Range", "bytes " + QByteArray::number(first) + "-" +
                                           QByteArray::number(length - 1) + "/" + total);
    } else if (status == 416 && (shown & 0x08)) {
      lines << header("Content-Range", "bytes */" + QByteArray::number(length));
    }
    const bool announced = shown & 0x40;
    if (announced) lines << header("Content-Length", QByteArray::number(body.size()));
    if (m_in.next() % 4 == 0) {
      const QByteArray stray = strayLine();
      if (!stray.isEmpty()) lines.insert(1 + m_in.next() % lines.size(), stray);
    }
    lines << "\r\n";
    // An interim answer's head ends at its blank line; the decision is the final answer's.
    const AnswerHeaders head = readHead(lines);

    const AnswerDecision d =
        curlfetch::decideAnswer(status, head, announced ? body.size() : -1, start, origin);
    if (d.mode == AnswerDecision::Mode::Write && !d.fromZero) {
      // Continuing the bytes held: only from the same version, at the bytes held.
      check(start > 0 && status == 206);
      check(origin && !d.origin.validator.isEmpty() && d.origin.validator == origin->validator);
      check(m_partial.kept && m_partial.kept->validator == origin->validator);
      check(RangedDownloadRules::parseContentRange(head.contentRange).first == m_partial.bytes.size());
    }
    switch (d.mode) {
      case AnswerDecision::Mode::Restart:
        check(start > 0);
        return {false, true};
      case AnswerDecision::Mode::Reject:
        return {};
      case AnswerDecision::Mode::Write:
        break;
    }
    if (d.fromZero) {
      // Emptied, the new origin told, then the first byte.
      m_partial.bytes.clear();
      m_partial.kept = d.origin;
    }
    qsizetype delivered = body.size();
    if (m_in.next() % 4 == 0) delivered = m_in.next() % (body.size() + 1);
    m_partial.bytes += body.left(delivered);
    checkHeld();
    // A body cut short fails the request (a lost connection); what came stays.
    return {delivered == body.size(), false};
  }

  Choices &m_in;
  Version m_versions[2];
  Partial m_partial;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  // One callback a line, each with its line end, as libcurl hands them on.
  QList<QByteArray> lines = input.split('\n');
  for (QByteArray &line : lines) line += '\n';
  readHead(lines);

  Choices in(data, size);
  Fake fake(in);
  for (int runs = 0; runs < 6 && in.more(); ++runs) fake.run();
  return 0;
}
