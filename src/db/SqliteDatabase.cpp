/*
 * Runs SQL on one SQLite connection, reusing prepared statements. exec() goes through query(),
 * which gets a statement from prepare(), fills it with bind(), steps it to the end and resets it
 * for the next use. Errors on an open connection pass through failure(), which also keeps a damage
 * mark until takeDamage() or close() clears it. A SqliteRow borrows the statement and its column
 * map, so it reads only the row the statement stands on.
 */
#include "db/SqliteDatabase.h"

#include <sqlite3.h>

#include <utility>

SqliteDatabase::~SqliteDatabase() {
  close();
}

SqliteStatus SqliteDatabase::open(const QString &path) {
  close();
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; the message is read from it
    // before it is closed. This path bypasses failure(), so it sets no damage mark.
    SqliteStatus status{rc & 0xff, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))};
    sqlite3_close(db);
    return status;
  }
  m_db = db;
  // Another process on the same file (a second client instance) waits
  // instead of failing at once.
  sqlite3_busy_timeout(m_db, 5000);
  return {};
}

void SqliteDatabase::close() {
  m_damaged = false;
  // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is left.
  for (auto &[sql, prepared] : m_statements) sqlite3_finalize(prepared->stmt);
  m_statements.clear();
  if (m_db) sqlite3_close(m_db);
  m_db = nullptr;
}

// The low byte is the primary code, so an extended one counts too: SQLITE_CORRUPT_VTAB, 267, gives
// 11, SQLITE_CORRUPT.
SqliteStatus SqliteDatabase::failure(int code) {
  if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB) m_damaged = true;
  return {code & 0xff, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code))};
}

bool SqliteDatabase::takeDamage() {
  return std::exchange(m_damaged, false);
}

SqliteDatabase::Prepared *SqliteDatabase::prepare(const char *sql, SqliteStatus &status) {
  if (!m_db) {
    status = {SQLITE_MISUSE, QStringLiteral("database is not open")};
    return nullptr;
  }
  auto found = m_statements.find(sql);
  if (found != m_statements.end()) {
    sqlite3_reset(found->second->stmt);
    // A reset keeps the old bindings; without this, a call with fewer parameters would run with
    // values from the call before.
    sqlite3_clear_bindings(found->second->stmt);
    return found->second.get();
  }
  auto prepared = std::make_unique<Prepared>();
  const int rc = sqlite3_prepare_v2(m_db, sql, -1, &prepared->stmt, nullptr);
  if (rc != SQLITE_OK) {
    status = failure(rc);
    sqlite3_finalize(prepared->stmt);
    return nullptr;
  }
  const int count = sqlite3_column_count(prepared->stmt);
  // Of columns with the same name, emplace keeps the first.
  for (int i = 0; i < count; ++i) prepared->columns.emplace(sqlite3_column_name(prepared->stmt, i), i);
  return m_statements.emplace(sql, std::move(prepared)).first->second.get();
}

// Values fill the placeholders by position, from 1. A placeholder without a value stays NULL; a
// value too many fails with SQLITE_RANGE.
SqliteStatus SqliteDatabase::bind(Prepared &prepared, const SqliteParams &params) {
  int i = 1;
  for (const SqliteValue &value : params) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<qint64>(value)) {
      rc = sqlite3_bind_int64(prepared.stmt, i, std::get<qint64>(value));
    } else if (std::holds_alternative<double>(value)) {
      rc = sqlite3_bind_double(prepared.stmt, i, std::get<double>(value));
    } else if (std::holds_alternative<QString>(value)) {
      const QByteArray utf8 = std::get<QString>(value).toUtf8();
      // SQLITE_TRANSIENT makes SQLite copy the text, as utf8 is gone before the statement is
      // stepped.
      rc = sqlite3_bind_text(prepared.stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(prepared.stmt, i);
    }
    if (rc != SQLITE_OK) return failure(rc);
    ++i;
  }
  return {};
}

SqliteStatus SqliteDatabase::exec(const char *sql, const SqliteParams &params) {
  return query(sql, params, nullptr);
}

SqliteStatus SqliteDatabase::query(const char *sql, const SqliteParams &params,
                                   const std::function<void(const SqliteRow &)> &onRow) {
  SqliteStatus status;
  Prepared *prepared = prepare(sql, status);
  if (!prepared) return status;
  status = bind(*prepared, params);
  if (!status.ok()) return status;
  for (;;) {
    const int rc = sqlite3_step(prepared->stmt);
    if (rc == SQLITE_ROW) {
      // onRow must not run this same SQL text: prepare() would find this statement and reset it in
      // mid-query.
      if (onRow) onRow(SqliteRow(prepared->stmt, prepared->columns));
      continue;
    }
    if (rc != SQLITE_DONE) status = failure(rc);
    break;
  }
  // Also after a failure: a statement left unreset could hold its read lock open.
  sqlite3_reset(prepared->stmt);
  return status;
}

qint64 SqliteDatabase::changes() const {
  return m_db ? sqlite3_changes64(m_db) : 0;
}

qint64 SqliteDatabase::totalChanges() const {
  return m_db ? sqlite3_total_changes64(m_db) : 0;
}

SqliteStatus SqliteDatabase::syncLog() {
  if (!m_db) return {SQLITE_MISUSE, QStringLiteral("database is not open")};
  sqlite3_file *log = nullptr;
  const int rc = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc != SQLITE_OK) return failure(rc);
  // No log open: nothing was written since the last checkpoint synced the file.
  if (!log || !log->pMethods) return {};
  const int synced = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  return synced == SQLITE_OK ? SqliteStatus{} : failure(synced);
}

// Names match exactly, case included; -1 for a missing column, which the readers turn into an
// empty value or 0.
int SqliteRow::index(const char *column) const {
  const auto found = m_columns.find(column);
  return found == m_columns.end() ? -1 : found->second;
}

QString SqliteRow::text(const char *column) const {
  const int i = index(column);
  if (i < 0) return {};
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, i));
  // The length is asked after sqlite3_column_text, which may convert the value, so it counts UTF-8
  // bytes.
  return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(m_stmt, i)) : QString();
}

qint64 SqliteRow::integer(const char *column) const {
  const int i = index(column);
  return i < 0 ? 0 : sqlite3_column_int64(m_stmt, i);
}

double SqliteRow::real(const char *column) const {
  const int i = index(column);
  return i < 0 ? 0.0 : sqlite3_column_double(m_stmt, i);
}

SqliteValue SqliteRow::value(const char *column) const {
  const int i = index(column);
  if (i < 0) return {};
  // The type is asked before any read, since a converting read leaves it undefined.
  switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_INTEGER:
      return qint64(sqlite3_column_int64(m_stmt, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(m_stmt, i);
    case SQLITE_TEXT:
      return text(column);
    default:
      return {};
  }
}

// A missing column counts as NULL; a blob does not, though value() gives nothing for it.
bool SqliteRow::isNull(const char *column) const {
  const int i = index(column);
  return i < 0 || sqlite3_column_type(m_stmt, i) == SQLITE_NULL;
}
