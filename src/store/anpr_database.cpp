#include "store/anpr_database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/private_directories.hpp"
#include "store/schema.hpp"

namespace tavrin {
namespace {

// A new database file is made owner-only (600) before SQLite opens it: SQLite would create
// it readable by everyone, and gives its journal files the mode of the database. An existing
// file keeps its mode.
void create_owner_only_file(const std::filesystem::path& path) {
  if (path.empty() || path == ":memory:") return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // Any failure (the file exists, the folder is read-only) is left to SQLite's own open.
}

}  // namespace

ANPRDatabase::ANPRDatabase(const std::filesystem::path& db_path, Durability durability)
    : db_path_(db_path), pool_(std::make_shared<ConnectionPool>(db_path.string(), durability)) {
  if (db_path_.has_parent_path()) create_private_directories(db_path_.parent_path());
  create_owner_only_file(db_path_);
  auto lease = get_conn();
  use_write_ahead_log(*lease, db_path_.string());
  store::detail::init_schema(*lease);
}

ConnectionPool::Lease ANPRDatabase::get_conn() const { return ConnectionPool::acquire(pool_); }

StoreTransaction ANPRDatabase::begin_transaction() { return StoreTransaction(get_conn()); }

StoreTransaction::StoreTransaction(ConnectionPool::Lease lease)
    : lease_(std::move(lease)), transaction_(*lease_) {}

void StoreTransaction::commit() { transaction_.commit(); }

}  // namespace tavrin
