// Test fixture for the record routes (history, export, statistics, watchlist, alerts): the
// real application from create_app, served in-process on 127.0.0.1 and a free port, with a
// real store file in a temporary home and its results directory. The models are not loaded;
// the tests fill the store through ANPRDatabase.
//
//   class WatchlistRoutes : public RecordsApp {};
//   TEST_F(WatchlistRoutes, ...) { db().add_watchlist("AB123"); get("/api/watchlist"); }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app_factory.hpp"
#include "server/http/http_server.hpp"
#include "server/state/server_state.hpp"
#include "store/sqlite_handle.hpp"
#include "support/curl.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

class RecordsApp : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  RecordsApp() {
    ServerConfig config = get_default_config();
    config["server"]["threads"] = 1;
    app_ = server::create_app(config);
    std::filesystem::create_directories(images_dir());
    db_ = std::make_shared<ANPRDatabase>(home_.path() / "server" / "server_history.db");
    server::state().db.store(db_);
    server::state().results_dir.set(home_.path() / "server" / "results");
    server_ = std::make_unique<http::HttpServer>(app_->handler(), app_->gate());
    port_ = server_->bind("127.0.0.1", 0);
    serving_ = std::thread([this] { server_->listen(); });
  }
  ~RecordsApp() override {
    server_->stop();
    serving_.join();
    server::state().db.store(nullptr);
    server::state().results_dir.set(std::nullopt);
  }

  [[nodiscard]] ANPRDatabase& db() { return *db_; }
  // Answers as if the start-up had not opened the store.
  static void close_store() { server::state().db.store(nullptr); }
  [[nodiscard]] std::filesystem::path images_dir() const {
    return home_.path() / "server" / "results" / "images";
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  [[nodiscard]] CurlResult get(const std::string& path) const { return run_curl({url(path)}); }
  [[nodiscard]] CurlResult send(const std::string& method, const std::string& path,
                                const std::string& body = "") const {
    std::vector<std::string> args = {"-X", method, url(path)};
    if (!body.empty()) {
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    }
    return run_curl(args);
  }
  // The answer's body as JSON, after checking its status.
  static Json json_of(const CurlResult& answer, int status = 200) {
    EXPECT_EQ(answer.status, status) << answer.body;
    return Json::parse(answer.body);
  }

  // Runs SQL on the store file directly (for rows the store's own writes never make).
  void run_sql(const std::string& sql) {
    SqliteConnection conn(db_->db_path().string());
    conn.exec(sql);
  }
  // `count` detections of one plate "BULK" in one transaction, stamped one second apart.
  void add_bulk_detections(int count) {
    run_sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) +
            ") INSERT INTO detections (timestamp, num_plates, plates, confidences, bboxes, "
            "processing_time, detector_time, ocr_time, success) SELECT "
            "strftime('%Y-%m-%dT%H:%M:%f', '2026-01-01', '+' || i || ' seconds'), 1, '[\"BULK\"]', "
            "'[90.0]', '[[1, 2, 3, 4]]', 0.1, 0.05, 0.04, 1 FROM n");
  }

  // How many log entries carry exactly `message`.
  static int count_log(const std::string& message) {
    int count = 0;
    for (const auto& entry : server::state().log_queue.snapshot()) {
      count += entry.message == message;
    }
    return count;
  }

 private:
  TempDir home_{"tavrin-records", fast_scratch_root()};
  ScopedEnv home_env_{"TAVRIN_ANPR_HOME", home_.path().c_str()};
  ScopedEnv models_env_{"TAVRIN_ANPR_SHIPPED_MODELS", "/nonexistent"};
  std::unique_ptr<http::WebApp> app_;
  std::shared_ptr<ANPRDatabase> db_;
  std::unique_ptr<http::HttpServer> server_;
  int port_ = 0;
  std::thread serving_;
};

}  // namespace tavrin::testing
