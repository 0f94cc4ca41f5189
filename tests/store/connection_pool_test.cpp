// The store's connections: lent one operation at a time and reused, each configured for the
// chosen durability; the write-ahead log, and a clear error where a file system cannot
// give it the shared memory it needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/anpr_database.hpp"
#include "store/connection_pool.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using testing::StoreTest;

std::int64_t synchronous_of(SqliteConnection& conn) {
  auto stmt = conn.prepare("PRAGMA synchronous");
  return stmt.step() ? stmt.column_int64(0) : -1;
}

TEST(DurabilityTest, SettingTextsAreReadInAnyCaseAndOthersRefused) {
  EXPECT_EQ(parse_durability("FULL"), Durability::kFull);
  EXPECT_EQ(parse_durability("full"), Durability::kFull);
  EXPECT_EQ(parse_durability("Normal"), Durability::kNormal);
  for (const char* bad : {"", "OFF", "EXTRA", "full "}) {
    EXPECT_THROW((void)parse_durability(bad), ValueError) << bad;
  }
}

TEST_F(StoreTest, ConnectionsAreReusedAndCarryTheDurability) {
  for (const auto& [durability, level] :
       {std::pair{Durability::kFull, 2}, std::pair{Durability::kNormal, 1}}) {
    const auto pool = std::make_shared<ConnectionPool>(db_file().string(), durability);
    sqlite3* first = nullptr;
    {
      auto lease = ConnectionPool::acquire(pool);
      first = lease->handle();
      EXPECT_EQ(synchronous_of(*lease), level);
      // A second lease while the first is out is another connection.
      auto other = ConnectionPool::acquire(pool);
      EXPECT_NE(other->handle(), first);
      EXPECT_EQ(synchronous_of(*other), level);
    }
    auto again = ConnectionPool::acquire(pool);
    auto and_again = ConnectionPool::acquire(pool);
    EXPECT_TRUE(again->handle() == first || and_again->handle() == first);
  }
}

TEST_F(StoreTest, ConnectionLeftInsideATransactionIsNotLentAgain) {
  const auto pool = std::make_shared<ConnectionPool>(db_file().string(), Durability::kFull);
  {
    auto lease = ConnectionPool::acquire(pool);
    lease->exec("BEGIN IMMEDIATE");
  }
  // Closed, not kept: its write lock went with it.
  auto next = ConnectionPool::acquire(pool);
  EXPECT_NE(sqlite3_get_autocommit(next->handle()), 0);
  next->exec("BEGIN IMMEDIATE");
  next->exec("COMMIT");
}

TEST_F(StoreTest, NewFileUsesTheWriteAheadLogWithItsFilesBeside) {
  ANPRDatabase db(db_file());
  db.add_detection({"AB123"}, {95}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  EXPECT_EQ(single_value("PRAGMA journal_mode"), SqlValue{std::string("wal")});
  EXPECT_TRUE(std::filesystem::exists(dir_ / "server_history.db-wal"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "server_history.db-shm"));
}

// A file system without shared memory, as some network and container file systems are:
// the default file system of SQLite with its shared-memory mapping failing.
class NoSharedMemoryFileSystem {
 public:
  NoSharedMemoryFileSystem() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "tavrin-test-no-shm";
    vfs_.pAppData = this;
    vfs_.xOpen = &open_file;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~NoSharedMemoryFileSystem() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  NoSharedMemoryFileSystem(const NoSharedMemoryFileSystem&) = delete;
  NoSharedMemoryFileSystem& operator=(const NoSharedMemoryFileSystem&) = delete;

 private:
  static int no_shared_memory(sqlite3_file*, int, int, int, void volatile**) {
    return SQLITE_IOERR_SHMMAP;
  }

  static int open_file(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                       int* out_flags) {
    auto* self = static_cast<NoSharedMemoryFileSystem*>(vfs->pAppData);
    const int rc = self->real_->xOpen(self->real_, name, file, flags, out_flags);
    if (rc == SQLITE_OK && file->pMethods != nullptr) {
      // The real file's methods, all but the mapping; they work on the same file record.
      self->methods_ = *file->pMethods;
      self->methods_.xShmMap = &no_shared_memory;
      file->pMethods = &self->methods_;
    }
    return rc;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
};

TEST_F(StoreTest, FileSystemWithoutSharedMemoryFailsWithAnErrorNamingIt) {
  const NoSharedMemoryFileSystem no_shm;
  try {
    ANPRDatabase db(db_file());
    FAIL() << "the store opened without shared memory";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::strstr(error.what(), "shared memory"), nullptr) << error.what();
    EXPECT_NE(std::strstr(error.what(), db_file().c_str()), nullptr) << error.what();
    EXPECT_EQ(error.extended_code(), SQLITE_IOERR_SHMMAP);
  }
}

}  // namespace
}  // namespace tavrin
