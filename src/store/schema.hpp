// Creation and in-place upgrade of the store's tables and indexes.
#pragma once

#include "store/sqlite_handle.hpp"

namespace tavrin::store::detail {

// Brings the file up to the current tables, columns and indexes. A file that is already
// current is only read (so a read-only current file still opens). Otherwise the whole
// set-up runs in one write transaction: it waits for the write lock within the busy wait,
// and any failure (busy, read-only, I/O) rolls everything back and is thrown as
// DatabaseError, so a file is never left half-upgraded.
void init_schema(SqliteConnection& conn);

}  // namespace tavrin::store::detail
