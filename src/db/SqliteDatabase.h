#pragma once
// A thin owner of one SQLite connection (the C API): open, close, run a
// statement with bound parameters, read the rows of a query with columns
// looked up by name. Prepared statements are kept per SQL text and reused.
//
// Every value reaches SQLite as a bound parameter; the SQL texts handed in
// are constants of the caller, never built from outside input.
//
// Threading: none of its own. One thread uses an object at a time (the record
// store keeps it on its own thread); the connection is opened without
// SQLite's internal mutex.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The outcome of a call: SQLite's primary result code (SQLITE_OK is 0) and
// its message.
struct SqliteStatus {
  int code = 0;
  QString message;
  bool ok() const { return code == 0; }
};

// A bound value: NULL, an integer, a real or a text.
using SqliteValue = std::variant<std::monostate, qint64, double, QString>;
using SqliteParams = std::vector<SqliteValue>;

// One row of a query, valid only inside the row callback.
class SqliteRow {
 public:
  QString text(const char *column) const;
  qint64 integer(const char *column) const;
  double real(const char *column) const;
  bool isNull(const char *column) const;
  // The value as stored (NULL for a missing column or a blob).
  SqliteValue value(const char *column) const;

 private:
  friend class SqliteDatabase;
  SqliteRow(sqlite3_stmt *stmt, const std::unordered_map<std::string, int> &columns)
      : m_stmt(stmt), m_columns(columns) {}
  int index(const char *column) const;
  sqlite3_stmt *m_stmt;
  const std::unordered_map<std::string, int> &m_columns;
};

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase &) = delete;
  SqliteDatabase &operator=(const SqliteDatabase &) = delete;

  // Opens (creating when missing) the file read-write. SQLite reads nothing
  // of the file here: a file that is not a database fails at the first
  // statement. A failed open leaves the object closed.
  SqliteStatus open(const QString &path);
  void close();
  bool isOpen() const { return m_db != nullptr; }

  // Runs the statement to its end, skipping any rows it gives.
  SqliteStatus exec(const char *sql, const SqliteParams &params = {});
  // Runs a query and calls onRow for every row, in order.
  SqliteStatus query(const char *sql, const SqliteParams &params,
                     const std::function<void(const SqliteRow &)> &onRow);
  // Rows changed by the last insert, update or delete.
  qint64 changes() const;
  // Rows changed since the connection was opened.
  qint64 totalChanges() const;
  // Makes every commit so far reach the disk (fsync of the write-ahead log,
  // or of the rollback journal): with "PRAGMA synchronous = NORMAL" a
  // commit in WAL mode returns before it does, and a power loss may take
  // it back until the log is synced.
  SqliteStatus syncLog();
  // Whether a call since the last take found the file damaged (SQLite said
  // SQLITE_CORRUPT or SQLITE_NOTADB); clears the mark.
  bool takeDamage();

 private:
  struct Prepared {
    sqlite3_stmt *stmt = nullptr;
    std::unordered_map<std::string, int> columns;
  };
  Prepared *prepare(const char *sql, SqliteStatus &status);
  SqliteStatus bind(Prepared &prepared, const SqliteParams &params);
  SqliteStatus failure(int code);

  sqlite3 *m_db = nullptr;
  bool m_damaged = false;
  std::unordered_map<std::string, std::unique_ptr<Prepared>> m_statements;
};
