// Times the detection store's read paths on a large history: the newest-100 listing, the
// statistics, and the watchlist check against 1,000 entries.
//
//   build-bench/bin/store_bench [rows=100000] [work-dir=$TMPDIR]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "core/timestamp.hpp"
#include "store/anpr_database.hpp"
#include "support/history_fill.hpp"

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

using tavrin::bench::plate_text;

// Opens its own connection to the file and inserts into an existing watchlist table, so an
// ANPRDatabase must have been constructed on that path first. The single transaction spares a
// commit per row.
void fill_watchlist(const std::filesystem::path& file, int entries) {
  tavrin::SqliteConnection conn(file.string());
  tavrin::SqliteTransaction transaction(conn);
  for (int i = 0; i < entries; ++i) {
    conn.prepare("INSERT INTO watchlist (plate, label, created_at) VALUES (?, ?, ?)")
        .bind_all({plate_text(static_cast<std::uint64_t>(i) * 97 + 100000),
                   std::string("entry ") + std::to_string(i), tavrin::now_local_iso_timestamp()})
        .run();
  }
  transaction.commit();
}

// Median wall time of `runs` calls, in milliseconds.
double median_ms(int runs, const std::function<void()>& call) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // The middle element after sorting: index 10 of 21 runs. An even count would take the upper of
  // the two middle values, and `runs` must be at least 1.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::filesystem::path root =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  // mkdtemp overwrites the six X characters in place, so the path has to be a writable string and
  // is read back only after the call.
  std::string pattern = (root / "tavrin-store-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = pattern;
  const auto file = dir / "server_history.db";

  // Constructed before the clock starts and before the fills, which need its tables.
  tavrin::ANPRDatabase db(file);
  auto start = Clock::now();
  tavrin::bench::fill_history(file, rows);
  fill_watchlist(file, 1000);
  std::printf("filled %d detections and 1000 watchlist entries in %.1f s (%s)\n", rows,
              std::chrono::duration<double>(Clock::now() - start).count(), file.c_str());

  std::printf("get_history(100)            median %8.3f ms\n",
              median_ms(21, [&] { (void)db.get_history(100); }));
  std::printf("get_statistics()            median %8.3f ms\n",
              median_ms(11, [&] { (void)db.get_statistics(); }));
  std::printf("get_hourly_stats(24)        median %8.3f ms\n",
              median_ms(11, [&] { (void)db.get_hourly_stats(24); }));
  std::printf("get_top_plates(5)           median %8.3f ms\n",
              median_ms(11, [&] { (void)db.get_top_plates(5); }));
  // The search object is built inside the timed call, so its small cost counts.
  std::printf("search_plates(query=\"AB1\")  median %8.3f ms\n", median_ms(5, [&] {
                tavrin::PlateSearch search;
                search.query = "AB1";
                (void)db.search_plates(search);
              }));
  const double one = median_ms(101, [&] { (void)db.check_watchlist({"AB123C"}); });
  const double four = median_ms(101, [&] {
    (void)db.check_watchlist({"AB123C", "XY-456 Z", "KL789M", "Q1"});
  });
  std::printf("check_watchlist, 1000 entries: 1 plate %.3f ms; 4 plates %.3f ms (%.3f ms/plate)\n",
              one, four, four / 4);

  // Removes only the fresh subdirectory, never the work directory given by the caller.
  std::filesystem::remove_all(dir);
  return 0;
}
