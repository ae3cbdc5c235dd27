#include "db/SqliteLeafScan.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

// The file format read here (SQLite's own, version 3):
//   header (page 1, bytes 0-99): "SQLite format 3\0"; page size at 16 (2 bytes
//     big-endian, 1 meaning 65536); reserved bytes per page at 20; first
//     free-list trunk page at 32 and free-list page count at 36 (4 bytes
//     each); text encoding at 56 (1 UTF-8, 2 UTF-16le, 3 UTF-16be).
//   b-tree page header (at 100 on page 1, else at 0): type (0x0D a table
//     leaf), first free block (2), cell count (2), content start (2),
//     fragmented bytes (1); then the cell pointers, 2 bytes each.
//   table leaf cell: payload length (varint), row id (varint), the payload's
//     first bytes, then, when it does not fit, the first overflow page (4).
//   overflow page: the next overflow page (4, 0 at the end), then payload.
//   record: header length (varint) and one serial type per column (varints),
//     then the values: 0 NULL, 1-6 big-endian integers of 1, 2, 3, 4, 6 and 8
//     bytes, 7 a big-endian double, 8 and 9 the integers 0 and 1, even N >= 12
//     a blob of (N-12)/2 bytes, odd N >= 13 a text of (N-13)/2 bytes.

namespace {

constexpr int kDefaultPageSize = 4096;
constexpr quint8 kTableLeaf = 0x0D;
constexpr qint64 kMaxPages = 1073741823;  // SQLite's own page count limit

enum class Encoding { Utf8, Utf16Le, Utf16Be };

struct Geometry {
  int pageSize = kDefaultPageSize;
  int usable = kDefaultPageSize;  // the page less its reserved bytes
  Encoding encoding = Encoding::Utf8;
  qint64 pageCount = 0;
  std::set<qint64> freePages;
};

quint32 be32(const uchar *p) {
  return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

int be16(const uchar *p) {
  return (int(p[0]) << 8) | int(p[1]);
}

// A varint at p, not reading at or past end; nothing when it runs past end.
std::optional<quint64> varint(const uchar *&p, const uchar *end) {
  quint64 v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return std::nullopt;
    const uchar b = *p++;
    if (i == 8) return (v << 8) | b;
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) return v;
  }
  return std::nullopt;
}

class PageFile {
 public:
  PageFile(const QString &path, SalvageBudget &budget) : m_file(path), m_budget(budget) {}
  bool open() { return m_file.open(QIODevice::ReadOnly); }
  qint64 size() const { return m_file.size(); }
  // Page n (from 1) whole, or an empty array (also once the budget is spent).
  QByteArray page(qint64 n, int pageSize) {
    if (n < 1 || !m_budget.spend(pageSize) || !m_file.seek((n - 1) * pageSize)) return {};
    QByteArray bytes = m_file.read(pageSize);
    return bytes.size() == pageSize ? bytes : QByteArray();
  }
  QByteArray head(int bytes) {
    return m_budget.spend(bytes) && m_file.seek(0) ? m_file.read(bytes) : QByteArray();
  }
  SalvageBudget &budget() { return m_budget; }

 private:
  QFile m_file;
  SalvageBudget &m_budget;
};

Geometry readGeometry(PageFile &file) {
  Geometry g;
  const QByteArray head = file.head(100);
  const auto *h = reinterpret_cast<const uchar *>(head.constData());
  const bool valid = head.size() == 100 && std::memcmp(h, "SQLite format 3", 16) == 0;
  if (valid) {
    const int raw = be16(h + 16);
    const int size = raw == 1 ? 65536 : raw;
    const int reserved = h[20];
    // A power of two from 512 to 65536, with at least 480 usable bytes.
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0 && size - reserved >= 480) {
      g.pageSize = size;
      g.usable = size - reserved;
    }
    const quint32 encoding = be32(h + 56);
    g.encoding = encoding == 2 ? Encoding::Utf16Le : encoding == 3 ? Encoding::Utf16Be : Encoding::Utf8;
  }
  g.pageCount = std::min(file.size() / g.pageSize, kMaxPages);
  if (!valid) return g;
  // The free list: trunk pages, each naming the next trunk and its leaves.
  qint64 trunk = be32(h + 32);
  std::set<qint64> seenTrunks;
  while (trunk >= 2 && trunk <= g.pageCount && seenTrunks.insert(trunk).second) {
    const QByteArray bytes = file.page(trunk, g.pageSize);
    if (bytes.isEmpty()) break;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    g.freePages.insert(trunk);
    const qint64 leaves = be32(p + 4);
    if (leaves > g.usable / 4 - 2) break;
    for (qint64 i = 0; i < leaves; ++i) {
      const qint64 leaf = be32(p + 8 + 4 * i);
      if (leaf >= 2 && leaf <= g.pageCount) g.freePages.insert(leaf);
    }
    trunk = be32(p);
  }
  return g;
}

// One cell of a leaf page, as its page frames it.
struct Cell {
  int offset = 0;
  qint64 rowid = 0;
  qint64 payload = 0;   // the record's length
  int localStart = 0;   // where the record's first bytes are on the page
  qint64 local = 0;     // how many of them are there
  qint64 overflow = 0;  // the first overflow page, or 0
  bool broken = false;  // its first overflow page is none of the file's: the row does not read
};

class LeafReader {
 public:
  LeafReader(PageFile &file, const Geometry &g) : m_file(file), m_g(g) {}

  // Calls onRow for each row of page n, one at a time, when the page is a
  // table leaf that checks out; false when it is not.
  bool rows(qint64 n, SqliteLeafScan::Stats &stats, const std::function<void(const LeafRow &)> &onRow) {
    const QByteArray bytes = m_file.page(n, m_g.pageSize);
    if (bytes.isEmpty()) return false;
    const auto *page = reinterpret_cast<const uchar *>(bytes.constData());
    std::optional<std::vector<Cell>> cells = frame(page, n == 1 ? 100 : 0);
    if (!cells) return false;
    ++stats.leaves;
    for (const Cell &c : *cells) {
      if (c.broken) continue;
      std::optional<LeafRow> row = read(page, c, stats);
      if (row && !row->values.empty()) {
        ++stats.rows;
        onRow(*row);
      }
      if (m_file.budget().stopped()) break;
    }
    return true;
  }

 private:
  // The page's cells in pointer order, each once, when the page is a table
  // leaf whose header, pointers and cells check out; nothing when it is not.
  std::optional<std::vector<Cell>> frame(const uchar *page, int header) const {
    if (page[header] != kTableLeaf) return std::nullopt;
    const int count = be16(page + header + 3);
    const int pointers = header + 8;
    if (pointers + 2 * count > m_g.usable) return std::nullopt;
    const uchar *end = page + m_g.usable;
    std::vector<Cell> cells;
    std::vector<bool> named(size_t(m_g.usable), false);
    for (int i = 0; i < count; ++i) {
      const int offset = be16(page + pointers + 2 * i);
      if (offset < pointers + 2 * count || offset >= m_g.usable) return std::nullopt;
      if (named[size_t(offset)]) continue;  // one cell, however many pointers name it
      named[size_t(offset)] = true;
      Cell c;
      c.offset = offset;
      const uchar *p = page + offset;
      const std::optional<quint64> payload = varint(p, end);
      const std::optional<quint64> rowid = varint(p, end);
      if (!payload || !rowid || *payload > quint64(SqliteLeafScan::kMaxRowBytes)) return std::nullopt;
      c.payload = qint64(*payload);
      c.rowid = qint64(*rowid);
      c.localStart = int(p - page);
      c.local = localBytes(c.payload);
      if (c.local > end - p) return std::nullopt;
      if (c.local < c.payload) {
        if (end - p - c.local < 4) return std::nullopt;
        // A chain that starts outside the file costs its row alone, as a
        // chain that breaks further on does.
        c.overflow = be32(p + c.local);
        if (c.overflow < 2 || c.overflow > m_g.pageCount) {
          c.overflow = 0;
          c.broken = true;
        }
      }
      cells.push_back(c);
    }
    // Cells never share bytes: a page whose cells do is not what it seems.
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(cells.size());
    for (const Cell &c : cells)
      spans.emplace_back(c.offset, c.localStart + c.local + (c.local < c.payload ? 4 : 0));
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
      if (spans[i].first < spans[i - 1].second) return std::nullopt;
    return cells;
  }

  // The cell's row; nothing when its record does not read (its overflow
  // chain breaks, runs through a page read before, or the budget runs out),
  // a row without values when its record holds what the store never writes.
  std::optional<LeafRow> read(const uchar *page, const Cell &c, SqliteLeafScan::Stats &stats) {
    if (!m_file.budget().spend(c.local)) return std::nullopt;
    QByteArray record;
    record.reserve(c.payload);
    record.append(reinterpret_cast<const char *>(page + c.localStart), c.local);
    if (c.overflow && !readOverflow(c.overflow, c.payload, record, stats)) return std::nullopt;
    LeafRow row;
    row.rowid = c.rowid;
    if (!decode(record, row.values) || row.rowid <= 0) row.values.clear();
    return row;
  }

  // How much of a payload of total bytes stays on the leaf page.
  qint64 localBytes(qint64 total) const {
    const qint64 u = m_g.usable;
    const qint64 most = u - 35;
    if (total <= most) return total;
    const qint64 least = ((u - 12) * 32 / 255) - 23;
    const qint64 k = least + ((total - least) % (u - 4));
    return k <= most ? k : least;
  }

  // Each overflow page is read once in the whole scan: in a sound file no
  // two chains share a page, and a damaged one could otherwise make every
  // cell read the same long chain again.
  bool readOverflow(qint64 next, qint64 total, QByteArray &record, SqliteLeafScan::Stats &stats) {
    while (record.size() < total) {
      if (next < 2 || next > m_g.pageCount || !m_overflowRead.insert(next).second) return false;
      const QByteArray bytes = m_file.page(next, m_g.pageSize);
      if (bytes.isEmpty()) return false;
      stats.overflowBytesRead += bytes.size();
      const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
      const qint64 take = std::min<qint64>(m_g.usable - 4, total - record.size());
      record.append(reinterpret_cast<const char *>(p + 4), take);
      next = be32(p);
    }
    return true;
  }

  QString text(const uchar *p, qint64 n) const {
    const char *c = reinterpret_cast<const char *>(p);
    switch (m_g.encoding) {
      case Encoding::Utf8:
        return QString::fromUtf8(c, n);
      case Encoding::Utf16Le:
      case Encoding::Utf16Be: {
        QString out(n / 2, Qt::Uninitialized);
        for (qint64 i = 0; i + 1 < n; i += 2) {
          const uchar a = p[i], b = p[i + 1];
          out[i / 2] = QChar(m_g.encoding == Encoding::Utf16Le ? ushort(a | (b << 8)) : ushort((a << 8) | b));
        }
        return out;
      }
    }
    return {};
  }

  // The record's values; false for a record that does not parse or holds a
  // blob or a reserved type.
  bool decode(const QByteArray &record, std::vector<SqliteValue> &values) const {
    const auto *start = reinterpret_cast<const uchar *>(record.constData());
    const uchar *end = start + record.size();
    const uchar *p = start;
    const std::optional<quint64> headerLength = varint(p, end);
    if (!headerLength || *headerLength < quint64(p - start) || *headerLength > quint64(record.size()))
      return false;
    const uchar *headerEnd = start + *headerLength;
    const uchar *body = headerEnd;
    while (p < headerEnd) {
      if (values.size() >= size_t(SqliteLeafScan::kMaxColumns)) return false;
      const std::optional<quint64> type = varint(p, headerEnd);
      if (!type) return false;
      static constexpr int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
      if (*type == 0) {
        values.emplace_back(std::monostate{});
      } else if (*type <= 6) {
        const int n = kIntBytes[*type];
        if (end - body < n) return false;
        quint64 v = (body[0] & 0x80) ? ~quint64(0) : 0;  // sign-extended
        for (int i = 0; i < n; ++i) v = (v << 8) | body[i];
        values.emplace_back(qint64(v));
        body += n;
      } else if (*type == 7) {
        if (end - body < 8) return false;
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        values.emplace_back(d);
        body += 8;
      } else if (*type == 8 || *type == 9) {
        values.emplace_back(qint64(*type - 8));
      } else if (*type >= 13 && (*type & 1)) {
        const quint64 n = (*type - 13) / 2;
        if (quint64(end - body) < n) return false;
        values.emplace_back(text(body, qint64(n)));
        body += n;
      } else {
        return false;  // reserved types 10 and 11, or a blob
      }
    }
    return body == end;
  }

  PageFile &m_file;
  const Geometry &m_g;
  std::unordered_set<qint64> m_overflowRead;  // grows only as far as the budget reads
};

}  // namespace

namespace SqliteLeafScan {

std::optional<Stats> scan(const QString &path, SalvageBudget &budget,
                          const std::function<void(const LeafRow &)> &onRow) {
  PageFile file(path, budget);
  if (!file.open()) return std::nullopt;
  const Geometry g = readGeometry(file);
  LeafReader reader(file, g);
  Stats stats;
  for (qint64 n = 1; n <= g.pageCount && !budget.exhausted(); ++n) {
    if (g.freePages.count(n)) continue;
    reader.rows(n, stats, onRow);
  }
  stats.stopped = budget.stopped();
  return stats;
}

}  // namespace SqliteLeafScan
