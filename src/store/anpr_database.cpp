#include "store/anpr_database.hpp"

#include "store/schema.hpp"

namespace tavrin {

ANPRDatabase::ANPRDatabase(const std::filesystem::path& db_path) : db_path_(db_path) {
  if (db_path_.has_parent_path()) std::filesystem::create_directories(db_path_.parent_path());
  auto conn = get_conn();
  store::detail::init_schema(conn);
}

SqliteConnection ANPRDatabase::get_conn() const { return SqliteConnection(db_path_.string()); }

}  // namespace tavrin
