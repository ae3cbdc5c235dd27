#pragma once
// Hand-made damaged store files for the leaf scan and the salvage: pages of
// 4096 bytes laid out byte by byte, so a test can build what SQLite never
// writes (cell pointers that all name one cell, cells sharing one overflow
// chain, a chain running in a loop, cells that overlap).
//
// The header is not SQLite's (SQLite answers "file is not a database" and
// the store salvages at open); the scan then takes the store's own geometry.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <vector>

namespace damaged {

inline constexpr int kPage = 4096;
// What of a payload longer than a page stays on the leaf (SQLite's least
// local payload for 4096-byte pages); the rest goes to 4092-byte overflow pages.
inline constexpr int kLeast = (kPage - 12) * 32 / 255 - 23;
inline constexpr int kOverflowBytes = kPage - 4;

inline QByteArray varint(quint64 v) {
  if (v > 0x00ffffffffffffffull) {
    QByteArray out(9, '\0');
    out[8] = char(v & 0xff);
    v >>= 8;
    for (int i = 7; i >= 0; --i) {
      out[i] = char((v & 0x7f) | 0x80);
      v >>= 7;
    }
    return out;
  }
  QByteArray out;
  do {
    out.prepend(char((v & 0x7f) | (out.isEmpty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  return out;
}

// A record: its header of serial types, then the values.
struct Record {
  QByteArray types, body;
  void null() { types += varint(0); }
  void text(const QByteArray &t) {
    types += varint(13 + 2 * quint64(t.size()));
    body += t;
  }
  void integer(qint64 v) {
    types += varint(6);
    for (int i = 7; i >= 0; --i) body += char((quint64(v) >> (8 * i)) & 0xff);
  }
  void blob(const QByteArray &b) {
    types += varint(12 + 2 * quint64(b.size()));
    body += b;
  }
  QByteArray bytes() const {
    // The header's length counts its own varint.
    qsizetype n = types.size() + 1;
    while (varint(quint64(n)).size() + types.size() != n) ++n;
    return varint(quint64(n)) + types + body;
  }
};

// A task row as the store writes it: the id NULL (the row's own), then
// name, type, model, save path, lengths, time, user, device, two spares;
// the name padded to the length asked for.
inline QByteArray taskRecord(const QByteArray &name, qsizetype nameBytes = 0) {
  Record r;
  r.null();
  r.text(nameBytes > name.size() ? name + QByteArray(nameBytes - name.size(), 'x') : name);
  r.integer(0);
  r.integer(2);
  r.text("/up");
  r.integer(100);
  r.integer(10);
  r.text("(null)");
  r.text("alice");
  r.text("SN-1");
  r.text("");
  r.text("");
  return r.bytes();
}

// A record of exactly `bytes` bytes that is all header: NULL after NULL,
// the last type a blob when asked (no row the store writes, and the most
// values a record of that length can carry).
inline QByteArray columnsRecord(qsizetype bytes, bool endsInBlob) {
  QByteArray out = varint(quint64(bytes));
  out += QByteArray(bytes - out.size(), '\0');
  if (endsInBlob) out[bytes - 1] = char(12);
  return out;
}

// The payload length of a record that fills `chainPages` overflow pages
// exactly, with kLeast bytes on the leaf.
inline qsizetype payloadFilling(int chainPages) {
  return kLeast + qsizetype(chainPages) * kOverflowBytes;
}

class File {
 public:
  explicit File(int pages) : m_bytes(qsizetype(pages) * kPage, '\0') {
    // Not SQLite's header: the store salvages at open.
    const char head[] = "not a database\n";
    std::copy(head, head + sizeof head, m_bytes.data());
  }
  int pages() const { return int(m_bytes.size() / kPage); }
  const QByteArray &bytes() const { return m_bytes; }

  // Page n (from 2) as a table leaf with one cell per entry of `cells`,
  // each an offset into the cell area, laid from the page's end; its
  // pointers are `pointers` (indexes into cells). Answers the cells' offsets.
  struct Cell {
    qint64 rowid;
    QByteArray record;
    int overflow = 0;  // first overflow page, when the record does not fit
  };
  std::vector<int> leaf(int n, const std::vector<Cell> &cells, const std::vector<int> &pointers) {
    char *page = m_bytes.data() + qsizetype(n - 1) * kPage;
    std::vector<int> offsets;
    int top = kPage;
    for (const Cell &c : cells) {
      QByteArray cell = varint(quint64(c.record.size())) + varint(quint64(c.rowid));
      if (c.overflow) {
        cell += c.record.left(localBytes(c.record.size()));
        for (int i = 3; i >= 0; --i) cell += char((c.overflow >> (8 * i)) & 0xff);
      } else {
        cell += c.record;
      }
      top -= int(cell.size());
      std::copy(cell.begin(), cell.end(), page + top);
      offsets.push_back(top);
    }
    page[0] = char(0x0D);
    put16(page + 3, int(pointers.size()));
    put16(page + 5, top);
    for (size_t i = 0; i < pointers.size(); ++i) put16(page + 8 + 2 * i, offsets[size_t(pointers[i])]);
    return offsets;
  }

  // The record's bytes past its first ones, on pages first.. onwards, each
  // naming the next; the last names `last` (0: the chain ends).
  void chain(const QByteArray &record, int first, int last = 0) {
    QByteArray rest = record.mid(localBytes(record.size()));
    int n = first;
    while (!rest.isEmpty()) {
      char *page = m_bytes.data() + qsizetype(n - 1) * kPage;
      const QByteArray take = rest.left(kOverflowBytes);
      rest.remove(0, take.size());
      const int next = rest.isEmpty() ? last : n + 1;
      for (int i = 0; i < 4; ++i) page[i] = char((next >> (8 * (3 - i))) & 0xff);
      std::copy(take.begin(), take.end(), page + 4);
      ++n;
    }
  }

  static qsizetype localBytes(qsizetype total) {
    const qsizetype most = kPage - 35;
    if (total <= most) return total;
    const qsizetype k = kLeast + (total - kLeast) % kOverflowBytes;
    return k <= most ? k : kLeast;
  }

 private:
  static void put16(char *p, int v) {
    p[0] = char((v >> 8) & 0xff);
    p[1] = char(v & 0xff);
  }
  QByteArray m_bytes;
};

enum class Payload { TaskRow, Columns, ColumnsEndingInBlob };

// The item's hostile file: `leaves` leaf pages from page 2, each with
// `pointers` cell pointers all naming its one cell, every cell's record
// running through the same overflow chain over the rest of the file.
inline QByteArray sharedChainFile(int pages, int leaves, int pointers, Payload payload) {
  File f(pages);
  const int first = 2 + leaves;
  const qsizetype length = payloadFilling(pages - first + 1);
  const QByteArray record = payload == Payload::TaskRow
                                ? taskRecord("shared", length - taskRecord("").size())
                                : columnsRecord(length, payload == Payload::ColumnsEndingInBlob);
  for (int n = 2; n < first; ++n) f.leaf(n, {{n - 1, record, first}}, std::vector<int>(size_t(pointers), 0));
  f.chain(record, first);
  return f.bytes();
}

}  // namespace damaged
