#include "store/connection_pool.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace tavrin {
namespace {

bool is_shared_memory_failure(int extended_code) {
  switch (extended_code) {
    case SQLITE_IOERR_SHMOPEN:
    case SQLITE_IOERR_SHMSIZE:
    case SQLITE_IOERR_SHMLOCK:
    case SQLITE_IOERR_SHMMAP:
      return true;
    default:
      return false;
  }
}

bool is_in_memory(const std::string& path) { return path.empty() || path == ":memory:"; }

}  // namespace

Durability parse_durability(const std::string& text) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "FULL") return Durability::kFull;
  if (upper == "NORMAL") return Durability::kNormal;
  throw ValueError("storage.synchronous must be FULL or NORMAL, not '" + text + "'");
}

ConnectionPool::ConnectionPool(std::string path, Durability durability)
    : path_(std::move(path)), durability_(durability) {}

ConnectionPool::Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

ConnectionPool::Lease ConnectionPool::acquire(const std::shared_ptr<ConnectionPool>& pool) {
  {
    const std::lock_guard lock(pool->mutex_);
    if (!pool->idle_.empty()) {
      auto conn = std::move(pool->idle_.back());
      pool->idle_.pop_back();
      return {pool, std::move(conn)};
    }
  }
  return {pool, pool->open()};
}

std::unique_ptr<SqliteConnection> ConnectionPool::open() const {
  auto conn = std::make_unique<SqliteConnection>(path_);
  // Per connection, not kept in the file.
  conn->exec(durability_ == Durability::kFull ? "PRAGMA synchronous = FULL"
                                              : "PRAGMA synchronous = NORMAL");
  return conn;
}

void ConnectionPool::give_back(std::unique_ptr<SqliteConnection> conn) noexcept {
  // A connection still inside a transaction (its rollback failed) is not lent again.
  if (sqlite3_get_autocommit(conn->handle()) == 0) return;
  try {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(conn));
  } catch (...) {  // no memory to keep it: it closes here
  }
}

namespace {

// The switch needs the file to itself. SQLite answers "busy" at once, without its busy wait,
// while another connection is writing to a file in the older journal mode, so the wait is
// done here, to the same limit.
std::string switch_to_write_ahead_log(SqliteConnection& conn) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(SqliteConnection::kBusyTimeoutMs);
  for (;;) {
    try {
      auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
      return stmt.step() ? std::get<std::string>(stmt.column(0)) : std::string();
    } catch (const DatabaseError& error) {
      if (error.primary_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
        throw;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void use_write_ahead_log(SqliteConnection& conn, const std::string& path) {
  if (is_in_memory(path)) return;
  std::string mode;
  try {
    mode = switch_to_write_ahead_log(conn);
    // The log's index lives in shared memory; touching the file maps it.
    conn.exec("SELECT count(*) FROM sqlite_master");
  } catch (const DatabaseError& error) {
    if (!is_shared_memory_failure(error.extended_code())) throw;
    throw DatabaseError("cannot use the write-ahead log of '" + path +
                            "': the file system offers no shared memory for its index (" +
                            error.what() + ")",
                        error.extended_code());
  }
  if (mode != "wal") {
    throw DatabaseError("cannot switch '" + path + "' to the write-ahead log (journal mode " +
                            (mode.empty() ? std::string("unknown") : mode) + ")",
                        SQLITE_ERROR);
  }
}

}  // namespace tavrin
