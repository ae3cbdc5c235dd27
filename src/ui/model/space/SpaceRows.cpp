/*
 * Packs device file records into compact rows and rebuilds paths, type words and full records from
 * them. Appending splits a record: numbers and name go into the row, while folder text, type word
 * and share fields go into side tables that the row refers to by index. Those indexes mean
 * something only together with the tables they were made for, so rows and tables are copied and
 * reset as a pair. Copies share one set of tables until one of them appends. Sorting yields a new
 * store over the same tables, with just the rows reordered.
 */
#include "ui/model/space/SpaceRows.h"

#include "utils/DateText.h"
#include "utils/FileUtils.h"

#include <algorithm>

namespace {

const QString kRowFolderType = QStringLiteral("dir");
const QString kGroupType = QStringLiteral("group");
const QString kSharedType = QStringLiteral("shared");

// Rows of these kinds, and any row with a link's code, password or dates,
// keep their share fields.
bool keepsShareFields(const FileAttributeInfo &file) {
  const QString type = file.fileType.value_or(QString());
  return type == kGroupType || type == kSharedType || file.code || file.password || file.create_at != 0 ||
         file.expired_at != 0;
}

}  // namespace

SpaceRows::SpaceRows() : m_tables(std::make_shared<Tables>()) {
  m_tables->types.append(QString());
  m_tables->shares.emplace_back();
}

// Write access to the tables: appending code must come through here. While another copy shares
// them they are cloned first, so that copy keeps reading unchanged texts. Entries keep their
// positions in the clone, so indexes already stored in this store's rows stay valid.
SpaceRows::Tables &SpaceRows::tables() {
  if (m_tables.use_count() > 1) m_tables = std::make_shared<Tables>(*m_tables);
  return *m_tables;
}

void SpaceRows::clear() {
  m_rows.clear();
  m_rows.shrink_to_fit();
  // A fresh set rather than emptying the old one in place, since a copy may still resolve its rows
  // through it. Slot 0 of types and shares must be filled again, as index 0 stands for "none".
  m_tables = std::make_shared<Tables>();
  m_tables->types.append(QString());
  m_tables->shares.emplace_back();
}

quint32 SpaceRows::internFolder(const QString &folder) {
  Tables &t = tables();
  const auto found = t.folderIndex.constFind(folder);
  if (found != t.folderIndex.cend()) return *found;
  const auto index = static_cast<quint32>(t.folders.size());
  t.folders.append(folder);
  t.folderIndex.insert(folder, index);
  return index;
}

quint32 SpaceRows::internType(const QString &type) {
  // Slot 0 is not entered in typeIndex. Qt treats a null and an empty string as equal, so a type
  // sent as empty text would otherwise find slot 0 and read back as absent; instead it gets a slot
  // of its own.
  if (type.isNull()) return 0;
  Tables &t = tables();
  const auto found = t.typeIndex.constFind(type);
  if (found != t.typeIndex.cend()) return *found;
  const auto index = static_cast<quint32>(t.types.size());
  t.types.append(type);
  t.typeIndex.insert(type, index);
  return index;
}

void SpaceRows::append(const FileRecords &files) {
  m_rows.reserve(m_rows.size() + static_cast<size_t>(files.size()));
  for (const FileAttributeInfoPtr &file : files) append(file ? *file : FileAttributeInfo{});
}

void SpaceRows::append(const FileAttributeInfo &file) {
  SpaceRow row;
  // A null name means "not sent", so a name that is present but null is stored as empty text.
  // fileInfo() relies on this difference to decide whether to set the field.
  if (file.fileName) row.name = file.fileName->isNull() ? QStringLiteral("") : *file.fileName;
  row.length = file.fileLength;
  row.time = file.fileTime;
  row.sid = file.sid;
  row.fid = file.fid;
  if (file.fileType) row.type = internType(file.fileType->isNull() ? QStringLiteral("") : *file.fileType);
  if (file.star == 1) row.flags |= SpaceRow::Starred;
  if (file.fileEncrypt == 1) row.flags |= SpaceRow::Encrypted;
  if (file.adminPerm) row.flags |= SpaceRow::AdminPerm;
  if (keepsShareFields(file)) {
    Tables &t = tables();
    // The index is taken before the push. With the "none" entry already at 0, the first share row
    // gets 1.
    row.share = static_cast<quint32>(t.shares.size());
    t.shares.push_back({file.uid, file.code, file.password, file.create_at, file.expired_at});
  }
  if (file.fullName) {
    const QString &path = *file.fullName;
    // Most paths are "<folder><name>": keep the folder once for all its rows.
    if (!row.name.isEmpty() && path.size() > row.name.size() && path.endsWith(row.name) &&
        path.at(path.size() - row.name.size() - 1) == QLatin1Char('/')) {
      // The folder keeps its trailing slash: "/a/b/c.txt" with the name "c.txt" has the slash at
      // 10 - 5 - 1 = 4 and stores "/a/b/". A path "/a/xc.txt" with that name fails the slash test
      // and is kept whole below.
      row.folder = internFolder(path.left(path.size() - row.name.size()));
      row.pathForm = SpaceRow::PathForm::FolderAndName;
    } else {
      row.folder = internFolder(path.isNull() ? QStringLiteral("") : path);
      row.pathForm = SpaceRow::PathForm::FolderOnly;
    }
  }
  m_rows.push_back(std::move(row));
}

// The two parts are joined without a separator because the stored folder ends in one. As with the
// other row accessors, the row must lie in 0 to count() - 1; at() does not check it.
QString SpaceRows::fullName(int row) const {
  const SpaceRow &r = at(row);
  switch (r.pathForm) {
    case SpaceRow::PathForm::FolderAndName:
      return m_tables->folders.at(r.folder) + r.name;
    case SpaceRow::PathForm::FolderOnly:
      return m_tables->folders.at(r.folder);
    case SpaceRow::PathForm::None:
      break;
  }
  return QString();
}

QString SpaceRows::fileType(int row) const {
  return m_tables->types.at(at(row).type);
}

// The pointer leads into the shared table's vector. Don't hold it across an append() or clear(),
// which may move or release the entries.
const SpaceRowShare *SpaceRows::share(int row) const {
  const quint32 index = at(row).share;
  return index == 0 ? nullptr : &m_tables->shares.at(index);
}

// The match is exact and case-sensitive. A "shared" row is not folder-like, so sorted() places it
// among the files.
bool SpaceRows::isFolderLike(int row) const {
  const QString &type = m_tables->types.at(at(row).type);
  return type == kRowFolderType || type == kGroupType;
}

// Fields that were absent stay unset, and the size text, date text and icon are worked out anew
// from the row. Star and encryption come back as 1 or 0, whatever other number the device sent.
FileAttributeInfoPtr SpaceRows::fileInfo(int row) const {
  const SpaceRow &r = at(row);
  auto info = std::make_shared<FileAttributeInfo>();
  if (!r.name.isNull()) info->fileName = r.name;
  if (r.pathForm != SpaceRow::PathForm::None) info->fullName = fullName(row);
  if (r.type != 0) info->fileType = fileType(row);
  info->fileLength = r.length;
  info->fileTime = r.time;
  info->sid = r.sid;
  info->fid = r.fid;
  info->star = (r.flags & SpaceRow::Starred) ? 1 : 0;
  info->fileEncrypt = (r.flags & SpaceRow::Encrypted) ? 1 : 0;
  info->adminPerm = (r.flags & SpaceRow::AdminPerm) != 0;
  if (const SpaceRowShare *s = share(row)) {
    info->uid = s->uid;
    info->code = s->code;
    info->password = s->password;
    info->create_at = s->createAt;
    info->expired_at = s->expiredAt;
  }
  info->fileSize = FileUtils::getFileSizeFormat(r.length);
  info->updateTime = DateText::of(r.time);
  info->fileIcon = FileUtils::getFileIcon(info->fileType.value_or(QString()), r.name);
  return info;
}

bool SpaceRows::samePaths(const SpaceRows &other) const {
  if (count() != other.count()) return false;
  // Compared part by part: no path text is built for a large folder.
  for (int i = 0; i < count(); ++i) {
    const SpaceRow &a = at(i);
    const SpaceRow &b = other.at(i);
    if (a.pathForm != b.pathForm) return false;
    if (a.pathForm == SpaceRow::PathForm::None) continue;
    // Folder indexes are private to a store: the same folder may be 0 in one and 3 in the other,
    // so the texts are compared.
    if (m_tables->folders.at(a.folder) != other.m_tables->folders.at(b.folder)) return false;
    if (a.pathForm == SpaceRow::PathForm::FolderAndName && a.name != b.name) return false;
  }
  return true;
}

SpaceSortKey SpaceRows::sortKeyOf(const QString &text) {
  static const QHash<QString, SpaceSortKey> keys{{QStringLiteral("name_asc"), SpaceSortKey::NameAsc},
                                                 {QStringLiteral("name_desc"), SpaceSortKey::NameDesc},
                                                 {QStringLiteral("size_asc"), SpaceSortKey::SizeAsc},
                                                 {QStringLiteral("size_desc"), SpaceSortKey::SizeDesc},
                                                 {QStringLiteral("time_asc"), SpaceSortKey::TimeAsc},
                                                 {QStringLiteral("time_desc"), SpaceSortKey::TimeDesc}};
  // The lookup is case-sensitive, so "Size_desc" also falls back to NameAsc.
  return keys.value(text, SpaceSortKey::NameAsc);
}

SpaceRows SpaceRows::sorted(SpaceSortKey key) const {
  // Sort indexes, not rows: a comparison then touches two small integers and
  // the rows they name, and the rows are copied once at the end.
  std::vector<quint32> order(m_rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<quint32>(i);
  std::vector<quint8> folderFirst(m_rows.size());
  // Names are compared case-folded, then as they are; folding each name once
  // here is far cheaper than folding both sides of every comparison.
  // Size and time sorts compare names only on ties, so they fold on demand.
  const bool byName = key == SpaceSortKey::NameAsc || key == SpaceSortKey::NameDesc;
  std::vector<QString> folded(byName ? m_rows.size() : 0);
  for (size_t i = 0; i < m_rows.size(); ++i) {
    folderFirst[i] = isFolderLike(static_cast<int>(i)) ? 0 : 1;
    if (byName) folded[i] = m_rows[i].name.toCaseFolded();
  }

  const bool descending =
      key == SpaceSortKey::NameDesc || key == SpaceSortKey::SizeDesc || key == SpaceSortKey::TimeDesc;
  // Three-way comparison, ascending for every key. Equal sizes or times fall through to the names,
  // and names that differ only in case are settled by the exact text, so 0 means the rows tie on
  // everything compared.
  auto byKey = [&](quint32 a, quint32 b) -> int {
    const SpaceRow &ra = m_rows[a];
    const SpaceRow &rb = m_rows[b];
    switch (key) {
      case SpaceSortKey::SizeAsc:
      case SpaceSortKey::SizeDesc:
        if (ra.length != rb.length) return ra.length < rb.length ? -1 : 1;
        break;
      case SpaceSortKey::TimeAsc:
      case SpaceSortKey::TimeDesc:
        if (ra.time != rb.time) return ra.time < rb.time ? -1 : 1;
        break;
      case SpaceSortKey::NameAsc:
      case SpaceSortKey::NameDesc:
        break;
    }
    const int byFolded = byName ? QString::compare(folded[a], folded[b], Qt::CaseSensitive)
                                : QString::compare(ra.name, rb.name, Qt::CaseInsensitive);
    return byFolded != 0 ? byFolded : QString::compare(ra.name, rb.name, Qt::CaseSensitive);
  };
  std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
    // Decided before the direction is applied, so folders lead in descending orders too.
    if (folderFirst[a] != folderFirst[b]) return folderFirst[a] < folderFirst[b];
    const int c = byKey(a, b);
    // Descending flips the test instead of reversing the result, so full ties keep their original
    // order. The name tie-break flips as well: under SizeDesc, "b" comes before "a" when both have
    // 5 bytes.
    return descending ? c > 0 : c < 0;
  });

  SpaceRows result;
  // The copied rows carry their indexes unchanged, so the result needs these same tables. The next
  // append to either store detaches it through tables().
  result.m_tables = m_tables;
  result.m_rows.reserve(m_rows.size());
  for (quint32 i : order) result.m_rows.push_back(m_rows[i]);
  return result;
}
