/*
 * Turns SQLite result codes into DatabaseError and keeps the raw handles in owning pointers. A
 * connection installs its busy handler while opening, then hands out prepared statements that are
 * bound, stepped and read column by column. A transaction holds the connection by reference, so
 * the connection must outlive it. SQLite keeps the error text in the connection, so a result code
 * is checked before the next call on that connection can replace the text.
 */
#include "store/sqlite_handle.hpp"

#include <chrono>
#include <thread>
#include <type_traits>

namespace tavrin {
namespace {

// The busy wait: retries a locked database for up to kBusyTimeoutMs. SQLite's own busy
// timeout sleeps up to 100 ms between tries, so with several writers taking turns a waiting
// connection sleeps on long after the lock came free; short naps keep it close behind.
std::chrono::microseconds busy_nap(int attempt) {
  constexpr std::chrono::microseconds kFirstNap{100};
  constexpr std::chrono::microseconds kLongestNap{1000};
  // Attempt 3 gives 100 * 8 = 800 us. The test also keeps the shift small, since attempt runs into
  // the thousands.
  return attempt < 4 ? kFirstNap * (1 << attempt) : kLongestNap;
}

int wait_while_busy(void* /*unused*/, int attempt) noexcept {
  // Time napped before this attempt: 100, 200, 400, 800 us, then 1 ms each.
  const std::chrono::microseconds napped =
      attempt < 4 ? std::chrono::microseconds(100 * ((1 << attempt) - 1))
                  : std::chrono::microseconds(1500) + std::chrono::milliseconds(attempt - 4);
  // Returning 0 makes SQLite give up and report SQLITE_BUSY. That happens at attempt 5003: 1.5 ms
  // + 4999 ms = 5000.5 ms. Only the requested naps are counted, so the real wait can be longer.
  if (napped >= std::chrono::milliseconds(SqliteConnection::kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(busy_nap(attempt));
  return 1;
}

}  // namespace

void throw_if_sqlite_error(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // Without a connection there is no stored message, so the general text for the code is used.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  throw DatabaseError(message != nullptr ? message : sqlite3_errstr(rc), code);
}

SqlValue text_or_null(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a NUL.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Ownership comes before the check, so the exception path needs no clean-up of its own.
  stmt_.reset(raw);
  throw_if_sqlite_error(db, rc);
}

SqliteStatement& SqliteStatement::bind_all(const std::vector<SqlValue>& values) {
  // SQLite numbers parameters from 1. Too many values end in a range error, which is thrown.
  int index = 1;
  for (const auto& value : values) {
    const int rc = std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt_.get(), index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_.get(), index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_.get(), index, v);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries that
            // are gone before step() runs. An empty string is bound as empty text, not as NULL.
            return sqlite3_bind_text64(stmt_.get(), index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        value);
    throw_if_sqlite_error(db_, rc);
    ++index;
  }
  return *this;
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_.get());
  throw_if_sqlite_error(db_, rc);
  return rc == SQLITE_ROW;
}

void SqliteStatement::run() {
  // An INSERT or DELETE is already done after the first step; rows, if there are some, are
  // discarded.
  while (step()) {
  }
}

int SqliteStatement::column_count() const { return sqlite3_column_count(stmt_.get()); }

std::string SqliteStatement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  return name != nullptr ? name : "";
}

SqlValue SqliteStatement::column(int index) const {
  // The type is asked first, because reading a value as text may convert it and make a later type
  // query meaningless.
  switch (sqlite3_column_type(stmt_.get(), index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_.get(), index);
    case SQLITE_NULL:
      return nullptr;
    default: {
      // Text, and blobs read as their bytes.
      const auto* data = sqlite3_column_text(stmt_.get(), index);
      // Must follow the text call: the byte count then belongs to the UTF-8 form just produced.
      const int size = sqlite3_column_bytes(stmt_.get(), index);
      if (data == nullptr) return std::string();
      return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
  }
}

std::int64_t SqliteStatement::column_int64(int index) const {
  // NULL reads as 0 here; column_is_null tells the two apart.
  return sqlite3_column_int64(stmt_.get(), index);
}

bool SqliteStatement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

SqliteConnection::SqliteConnection(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed. A null
  // handle means that it could not be allocated.
  db_.reset(raw);
  if (raw == nullptr) throw DatabaseError(sqlite3_errstr(rc), rc);
  sqlite3_extended_result_codes(raw, 1);
  throw_if_sqlite_error(raw, rc);
  throw_if_sqlite_error(raw, sqlite3_busy_handler(raw, wait_while_busy, nullptr));
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) {
  return SqliteStatement(db_.get(), sql);
}

void SqliteConnection::exec(const std::string& sql) {
  throw_if_sqlite_error(db_.get(), sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

std::int64_t SqliteConnection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_.get()); }

SqliteTransaction::SqliteTransaction(SqliteConnection& conn) : conn_(conn) {
  // If this throws, the object was never constructed, so its destructor does not run and no
  // rollback is tried.
  conn_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  // A failed statement may already have ended the transaction; then there is nothing to undo.
  if (open_ && sqlite3_get_autocommit(conn_.handle()) == 0) {
    // Called directly and its result ignored, because an exception leaving a destructor would end
    // the program.
    sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void SqliteTransaction::commit() {
  conn_.exec("COMMIT");
  // Reached only when COMMIT succeeded. After a failed one the flag stays true and the destructor
  // rolls back.
  open_ = false;
}

}  // namespace tavrin
