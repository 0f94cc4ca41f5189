// Test fixture for the detection store: a fresh temporary directory per test, the store
// file inside it, and a raw connection for reading back exactly what was stored.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/anpr_database.hpp"
#include "store/sqlite_handle.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class StoreTest : public ::testing::Test {
 protected:
  // On a memory-backed file system where there is one: every commit syncs the file, and on a
  // slow virtual disk the sync time, not the store, would decide how long writers wait.
  StoreTest() : temp_("tavrin-store", fast_scratch_root()), dir_(temp_.path()) {}

  [[nodiscard]] std::filesystem::path db_file() const { return dir_ / "server_history.db"; }

  // Runs statements on their own connection (to build old files or set fixed values).
  void exec(const std::string& sql) const {
    SqliteConnection conn(db_file().string());
    conn.exec(sql);
  }

  // The stored values of one column of one query, as SQL values.
  [[nodiscard]] std::vector<SqlValue> column_values(const std::string& sql) const {
    SqliteConnection conn(db_file().string());
    auto stmt = conn.prepare(sql);
    std::vector<SqlValue> values;
    while (stmt.step()) values.push_back(stmt.column(0));
    return values;
  }

  [[nodiscard]] SqlValue single_value(const std::string& sql) const {
    const auto values = column_values(sql);
    EXPECT_EQ(values.size(), 1U) << sql;
    return values.empty() ? SqlValue{nullptr} : values.front();
  }

  TempDir temp_;
  std::filesystem::path dir_;
};

}  // namespace tavrin::testing
