// The connections of one store file, kept open between operations: an operation leases an
// idle connection (or opens a new one) and gives it back when done, so the file is opened,
// configured and checked once per connection instead of once per operation. Each lease is
// used by one thread at a time; the pool itself is thread-safe. Connections close when the
// pool goes (the last connection to close folds the write-ahead log back into the file).
//
//   ConnectionPool pool("history.db", Durability::kFull);
//   auto conn = pool.acquire();
//   conn->exec("...");
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/sqlite_handle.hpp"

namespace tavrin {

// When a committed write reaches the disk. kFull: at its commit, so it survives a power
// loss. kNormal: at the next checkpoint; it survives a crash of the process but the last
// commits may be lost on a power loss.
enum class Durability { kFull, kNormal };

// "FULL" or "NORMAL", in any letter case (the setting storage.synchronous). Throws
// ValueError for anything else.
[[nodiscard]] Durability parse_durability(const std::string& text);

class ConnectionPool {
 public:
  // Idle connections kept beyond this are closed when given back.
  static constexpr std::size_t kMaxIdle = 32;

  ConnectionPool(std::string path, Durability durability);

  // A connection on loan; returns to the pool when destroyed (closed instead when it was
  // left inside a transaction).
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<SqliteConnection> conn)
        : pool_(std::move(pool)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    [[nodiscard]] SqliteConnection& operator*() const noexcept { return *conn_; }
    [[nodiscard]] SqliteConnection* operator->() const noexcept { return conn_.get(); }

   private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<SqliteConnection> conn_;
  };

  // An idle connection, or a new one configured for this store. Throws DatabaseError when
  // the file cannot be opened.
  [[nodiscard]] static Lease acquire(const std::shared_ptr<ConnectionPool>& pool);

  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  [[nodiscard]] std::unique_ptr<SqliteConnection> open() const;
  void give_back(std::unique_ptr<SqliteConnection> conn) noexcept;

  std::string path_;
  Durability durability_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

// Switches the file to the write-ahead log (kept in the file: later opens find it so).
// Throws DatabaseError naming the cause when the file system offers no shared memory for
// the log's index, or when the switch fails.
void use_write_ahead_log(SqliteConnection& conn, const std::string& path);

}  // namespace tavrin
