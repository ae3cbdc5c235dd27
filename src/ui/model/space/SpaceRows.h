#pragma once
// The rows of a file space: what one list or grid row needs and nothing more.
//
// A folder of a device can hold hundreds of thousands of entries, and a full
// FileAttributeInfo record carries some thirty fields. A row here keeps the
// name, the size, the time, the kind (the device's type word), the favourite,
// encrypted and group-admin flags and the two identifiers the file commands
// need (fid, sid). The folder part of each full path and the type word are
// kept once per store (interned), so rows of one folder share them. The few
// rows that stand for a share, a link or a group space keep their owner, code,
// password and dates aside (SpaceRowShare), which other rows do not pay for.
// fileInfo() builds a full record on demand for a command.
//
// A plain value type. Copies share the interned tables and the name texts
// (implicitly shared QStrings), so a copy may be read and sorted on another
// thread while the original is used on the main thread.

#include "network/Manager/files/FileAttributeInfo.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct SpaceRow {
  enum Flag : quint8 { Starred = 1, Encrypted = 2, AdminPerm = 4 };
  // How the full path is made: the folder text followed by the name; the
  // folder text alone (a device path that does not end in the name); none.
  enum class PathForm : quint8 { FolderAndName, FolderOnly, None };

  QString name;  // null when the device sent no name
  qint64 length = 0;
  qint64 time = 0;
  qint64 sid = 0;
  qint64 fid = 0;
  quint32 folder = 0;  // index into the store's folder texts
  quint32 type = 0;    // index into the store's type words; 0 = none sent
  quint32 share = 0;   // index into the store's share fields; 0 = none
  quint8 flags = 0;
  PathForm pathForm = PathForm::None;
};

// What a share, link or group-space row keeps beside the common fields.
struct SpaceRowShare {
  std::optional<QString> uid;  // the owner
  std::optional<QString> code;
  std::optional<QString> password;
  qint64 createAt = 0;
  qint64 expiredAt = 0;
};

// Sort keys of the file lists ("filesort" values).
enum class SpaceSortKey { NameAsc, NameDesc, SizeAsc, SizeDesc, TimeAsc, TimeDesc };

class SpaceRows {
 public:
  SpaceRows();

  int count() const { return static_cast<int>(m_rows.size()); }
  bool isEmpty() const { return m_rows.empty(); }
  const SpaceRow &at(int row) const { return m_rows[static_cast<size_t>(row)]; }

  void clear();
  void reserve(int rows) { m_rows.reserve(static_cast<size_t>(rows)); }
  // Appends one row per record, in order; a null record gives a row with no
  // name, path or type.
  void append(const FileRecords &files);
  void append(const FileAttributeInfo &file);

  // The record's texts as the device sent them (null when absent).
  QString fileName(int row) const { return at(row).name; }
  QString fullName(int row) const;
  QString fileType(int row) const;
  // A folder or a group-space folder: something enterFolder opens.
  bool isFolderLike(int row) const;
  bool isStarred(int row) const { return (at(row).flags & SpaceRow::Starred) != 0; }
  // The share fields of a share, link or group-space row; null for others.
  const SpaceRowShare *share(int row) const;

  // A full record of the row (texts, numbers, flags, size and date texts).
  FileAttributeInfoPtr fileInfo(int row) const;

  // True when both stores hold the same full paths in the same order.
  bool samePaths(const SpaceRows &other) const;

  // A copy ordered by the key, folders first; a stable sort, so rows that
  // compare equal keep their order. Runs on any thread.
  SpaceRows sorted(SpaceSortKey key) const;

  // The sort key of a "filesort" text; name_asc for anything unknown.
  static SpaceSortKey sortKeyOf(const QString &text);

 private:
  quint32 internFolder(const QString &folder);
  quint32 internType(const QString &type);

  std::vector<SpaceRow> m_rows;
  // Interned texts, shared between copies; append() detaches them.
  struct Tables {
    QStringList folders;
    QHash<QString, quint32> folderIndex;
    QStringList types;  // types[0] is the "none" slot
    QHash<QString, quint32> typeIndex;
    std::vector<SpaceRowShare> shares;  // shares[0] is the "none" slot
  };
  std::shared_ptr<Tables> m_tables;
  Tables &tables();
};
