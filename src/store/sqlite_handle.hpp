// Small RAII owners over the SQLite C API: one connection, one prepared statement, one
// explicit transaction. Every failure is thrown as DatabaseError with SQLite's own text.
//
//   SqliteConnection conn(path);
//   SqliteTransaction tx(conn);
//   conn.prepare("INSERT INTO t (a) VALUES (?)").bind_all({SqlValue{1}}).run();
//   tx.commit();
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.hpp"

namespace tavrin {

// A failure reported by SQLite: its message and result code.
class DatabaseError : public RuntimeError {
 public:
  DatabaseError(const std::string& message, int extended_code)
      : RuntimeError(message), extended_code_(extended_code) {}
  [[nodiscard]] const char* kind_name() const noexcept override { return "DatabaseError"; }
  // SQLITE_BUSY, SQLITE_READONLY, ... (the low byte of the extended code).
  [[nodiscard]] int primary_code() const noexcept { return extended_code_ & 0xFF; }
  [[nodiscard]] int extended_code() const noexcept { return extended_code_; }

 private:
  int extended_code_;
};

// One SQL value as bound or read: NULL, integer, real or text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Text or NULL, for columns that may hold either.
SqlValue text_or_null(const std::optional<std::string>& text);

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);

  // Binds the values to parameters 1..n, in order. Returns *this for chaining.
  SqliteStatement& bind_all(const std::vector<SqlValue>& values);
  // Advances to the next row: true when a row is available, false when done.
  bool step();
  // Runs a statement that returns no rows to the end.
  void run();

  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string column_name(int index) const;
  [[nodiscard]] SqlValue column(int index) const;
  [[nodiscard]] std::int64_t column_int64(int index) const;
  [[nodiscard]] bool column_is_null(int index) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// One read-write connection, created when missing, with a 5-second busy wait.
// Not shared between threads: each store operation opens its own.
class SqliteConnection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;

  // Throws DatabaseError when the file cannot be opened.
  explicit SqliteConnection(const std::string& path);

  [[nodiscard]] SqliteStatement prepare(std::string_view sql);
  // Runs one or more statements that take no parameters.
  void exec(const std::string& sql);
  [[nodiscard]] std::int64_t last_insert_rowid() const;
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] sqlite3* handle() const noexcept { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// An explicit write transaction: BEGIN IMMEDIATE takes the write lock up front (within the
// busy wait), commit() ends it, and leaving the scope without commit() rolls it back.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& conn);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void commit();

 private:
  SqliteConnection& conn_;
  bool open_ = true;
};

// Throws DatabaseError for a result code that is not OK / ROW / DONE.
void throw_if_sqlite_error(sqlite3* db, int rc);

}  // namespace tavrin
