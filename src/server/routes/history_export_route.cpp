/*
 * Turns stored recognitions into a download by pulling pages from HistoryPages and passing each
 * record through export_rows. The handler reads the watchlist once and then splits: the JSON
 * branch collects all rows before answering, while the CSV branch hands the page reader to a
 * producer that fetches a page per call. The limit counts recognitions, not rows, so one
 * recognition with three plates gives three rows even at limit=1.
 */
#include "server/routes/history_export_route.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/http/http_error.hpp"
#include "server/routes/history_export_rows.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kPageSize = 500;          // recognitions per store read
constexpr std::int64_t kEverything = 999999999;  // the limit of "export all"
constexpr const char* kCsvType = "text/csv; charset=utf-8";

// Reads the history page by page, newest first, up to the export's limit.
class HistoryPages {
 public:
  // A limit of 0 or less yields no pages here; the "export all" meaning of 0 is settled by the
  // handler beforehand.
  HistoryPages(std::shared_ptr<const ANPRDatabase> db, std::int64_t limit)
      : db_(std::move(db)), remaining_(limit) {}

  // The next page; empty at the end.
  std::vector<DetectionRecord> next() {
    if (remaining_ <= 0) return {};
    // A limit of 1200 asks for 500, 500 and then 200 records when the store has enough.
    auto page = db_->get_history_page(std::min(kPageSize, remaining_), after_);
    // An empty page sets the remainder to 0, so later calls return at once without reading the
    // store.
    remaining_ = page.empty() ? 0 : remaining_ - static_cast<std::int64_t>(page.size());
    // The next read continues after the last record of this page. The id tells apart records that
    // share a time stamp at a page border.
    if (!page.empty()) after_ = HistoryCursor{page.back().timestamp, page.back().id};
    return page;
  }

 private:
  // Shared ownership keeps the database alive while a download is still running.
  std::shared_ptr<const ANPRDatabase> db_;
  std::int64_t remaining_;
  std::optional<HistoryCursor> after_;
};

// The watchlist in the order the store matches it (oldest entry first).
std::vector<WatchlistEntry> watchlist_in_match_order(const ANPRDatabase& db) {
  auto entries = db.get_watchlist();
  std::sort(entries.begin(), entries.end(),
            [](const WatchlistEntry& a, const WatchlistEntry& b) { return a.id < b.id; });
  return entries;
}

std::string csv_rows(const std::vector<DetectionRecord>& page,
                     const std::vector<WatchlistEntry>& watchlist) {
  std::string out;
  for (const auto& detection : page) {
    for (const auto& row : export_rows(detection, watchlist)) out += csv_record(row);
  }
  return out;
}

http::Response csv_download(HistoryPages pages, std::vector<WatchlistEntry> watchlist) {
  // The first page is read before the answer is chosen, because an empty history gets a fixed body
  // instead of a stream.
  auto first = pages.next();
  if (first.empty()) {
    return http::Response::bytes(kEmptyExportCsv, kCsvType)
        .set_header("Content-Disposition", "attachment; filename=anpr_history.csv");
  }
  struct Download {
    HistoryPages pages;
    std::vector<WatchlistEntry> watchlist;
    std::vector<DetectionRecord> first;
  };
  // Held by shared pointer so that copies of the producer advance the same position.
  auto download = std::make_shared<Download>(
      Download{std::move(pages), std::move(watchlist), std::move(first)});
  http::StreamProducer producer = [download](http::ChunkSink& sink) {
    if (!download->first.empty()) {
      // Emptying `first` makes this branch, and with it the header line, run only once. Every
      // record gives at least one row, so a page that is not empty never writes an empty chunk.
      const auto page = std::exchange(download->first, {});
      return sink.write(csv_header() + csv_rows(page, download->watchlist));
    }
    const auto page = download->pages.next();
    return !page.empty() && sink.write(csv_rows(page, download->watchlist));
  };
  return http::Response::chunked(kCsvType, std::move(producer))
      .set_header("Content-Disposition", "attachment; filename=anpr_history.csv");
}

http::Response history_export(http::Request& request) {
  const auto db = state().db.load();
  if (!db) throw http::HttpError(404, "Database not initialized");
  // Relies on the default of 0 declared with the route for requests that give no limit.
  std::int64_t limit = request.params["limit"].get<std::int64_t>();
  if (limit <= 0) limit = kEverything;
  HistoryPages pages(db, limit);
  // Read once, so all pages are labelled from the same watchlist.
  auto watchlist = watchlist_in_match_order(*db);
  if (request.params["fmt"].get<std::string>() == "csv") {
    return csv_download(std::move(pages), std::move(watchlist));
  }
  Json rows = Json::array();
  for (auto page = pages.next(); !page.empty(); page = pages.next()) {
    for (const auto& detection : page) {
      for (auto& row : export_rows(detection, watchlist)) rows.push_back(std::move(row));
    }
  }
  return http::Response::json(std::move(rows));
}

}  // namespace

void add_history_export_route(http::Router& router) {
  router.add(http::Route("GET", "/api/history/export/{fmt}", "history_export", history_export)
                 .in_group("Stats")
                 .described("Export detection history. limit=0 (default) exports all records.")
                 .with_params({http::path_param("fmt", http::ParamType::kText),
                               http::query_param("limit", http::ParamType::kInteger, 0)}));
}

}  // namespace tavrin::server
