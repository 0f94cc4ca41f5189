// The store under real processes: a writer process with eight threads storing recognitions
// (row, image paths and alert in one transaction each), killed with SIGKILL mid-write, and
// a second process reading while it writes. Every acknowledged recognition must be in the
// file whole, the file must pass its integrity check, and readers must never see half a
// recognition nor hold the writers up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/anpr_database.hpp"
#include "store_fixture.hpp"

namespace tavrin {
namespace {

using testing::StoreTest;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 8;

// One recognition as the server stores it; returns its id once committed.
std::int64_t store_one(ANPRDatabase& db, int writer) {
  auto transaction = db.begin_transaction();
  const std::string plate = "W" + std::to_string(writer);
  const auto id = transaction.add_detection({plate}, {90}, {{1, 2, 3, 4}}, 0.1, 0.05, 0.04);
  const std::string name = std::to_string(id);
  transaction.update_image_paths(id, name + "_full.jpg", name + "_thumb.jpg");
  transaction.add_alert(plate, "watched", id, 90);
  transaction.commit();
  return id;
}

// The writer process: kWriters threads store recognitions until `run_for` has passed (or for
// ever), each acknowledging every committed id on `ack_fd`. Exit status 0 when no write
// failed and none waited longer than the busy wait; never returns.
[[noreturn]] void run_writer(const std::filesystem::path& file, int ack_fd,
                             std::chrono::milliseconds run_for) {
  int status = 0;
  try {
    ANPRDatabase db(file);
    std::atomic<bool> failed{false};
    const auto until = Clock::now() + run_for;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        try {
          while (run_for.count() == 0 || Clock::now() < until) {
            const auto started = Clock::now();
            const std::int64_t id = store_one(db, w);
            if (Clock::now() - started >
                std::chrono::milliseconds(SqliteConnection::kBusyTimeoutMs)) {
              failed = true;
            }
            const std::string line = std::to_string(id) + "\n";
            if (::write(ack_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
              failed = true;
            }
          }
        } catch (...) {
          failed = true;
        }
      });
    }
    for (auto& writer : writers) writer.join();
    status = failed ? 1 : 0;
  } catch (...) {
    status = 2;
  }
  std::_Exit(status);
}

// The ids acknowledged on `fd`, read until `enough` have come (0: until the pipe closes).
std::vector<std::int64_t> read_acks(int fd, std::size_t enough, std::string& pending) {
  std::vector<std::int64_t> ids;
  char buffer[4096];
  while (enough == 0 || ids.size() < enough) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      ids.push_back(std::stoll(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
  }
  return ids;
}

struct Writer {
  pid_t pid = -1;
  int ack_fd = -1;
};

Writer start_writer(const std::filesystem::path& file, std::chrono::milliseconds run_for) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    run_writer(file, fds[1], run_for);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

int wait_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::int64_t single_value_on(SqliteConnection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  return stmt.step() ? stmt.column_int64(0) : -1;
}

// Rows whose recognition is not whole: image paths missing or of another id; and the
// difference between the numbers of rows and alerts (one alert each, in the same commit).
constexpr const char* kHalfWritten =
    "SELECT (SELECT count(*) FROM detections WHERE image_path IS NOT id || '_full.jpg' "
    "OR thumbnail_path IS NOT id || '_thumb.jpg') "
    "+ abs((SELECT count(*) FROM detections) - (SELECT count(*) FROM alerts))";

TEST_F(StoreTest, AcknowledgedRecognitionsSurviveAKillDuringEightWriters) {
  { ANPRDatabase create(db_file()); }
  std::set<std::int64_t> acknowledged;
  for (int round = 0; round < 5; ++round) {
    const Writer writer = start_writer(db_file(), std::chrono::milliseconds(0));
    std::string pending;
    for (const auto id : read_acks(writer.ack_fd, 30 + 10 * round, pending)) {
      acknowledged.insert(id);
    }
    ::kill(writer.pid, SIGKILL);
    const int status = wait_status(writer.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Whatever it acknowledged before dying was committed.
    for (const auto id : read_acks(writer.ack_fd, 0, pending)) acknowledged.insert(id);
    ::close(writer.ack_fd);

    ANPRDatabase db(db_file());
    EXPECT_EQ(single_value("PRAGMA integrity_check"), SqlValue{std::string("ok")});
    EXPECT_EQ(single_value(kHalfWritten), SqlValue{std::int64_t{0}}) << "round " << round;
    for (const auto id : acknowledged) {
      const auto stored = db.get_detection(id);
      ASSERT_TRUE(stored.has_value()) << "acknowledged id " << id << " lost in round " << round;
      EXPECT_EQ(stored->image_path, std::to_string(id) + "_full.jpg");
    }
  }
  EXPECT_GE(acknowledged.size(), 5U * 30U);
}

TEST_F(StoreTest, ReadersInAnotherProcessSeeWholeRecognitionsAndNeverHoldWritersUp) {
  { ANPRDatabase create(db_file()); }
  const Writer writer = start_writer(db_file(), std::chrono::milliseconds(1500));
  // Acknowledgements are taken as they come, so that no writer waits on a full pipe.
  std::vector<std::int64_t> acknowledged;
  std::thread drain([&] {
    std::string pending;
    acknowledged = read_acks(writer.ack_fd, 0, pending);
  });

  ANPRDatabase db(db_file());
  int reads = 0;
  std::int64_t last_count = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(1200);
  while (Clock::now() < until) {
    // The store's own reads, and a long read transaction on a connection of its own.
    for (const auto& record : db.get_history(50)) {
      ASSERT_EQ(record.image_path, std::to_string(record.id) + "_full.jpg");
    }
    SqliteConnection reader(db_file().string());
    reader.exec("BEGIN");
    ASSERT_EQ(single_value_on(reader, kHalfWritten), 0);
    const auto count = single_value_on(reader, "SELECT count(*) FROM detections");
    EXPECT_GE(count, last_count);
    last_count = count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // writers go on meanwhile
    reader.exec("COMMIT");
    ++reads;
  }
  // The command-line shell, as an operator would read the file meanwhile.
  const std::string command = "sqlite3 -readonly '" + db_file().string() + "' \"" +
                              std::string(kHalfWritten) + "\"";
  std::FILE* shell = ::popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char answer[64] = {};
  const bool got = std::fgets(answer, sizeof answer, shell) != nullptr;
  EXPECT_EQ(::pclose(shell), 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(std::string(answer), "0\n");

  drain.join();
  ::close(writer.ack_fd);
  const int status = wait_status(writer.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "a writer failed or waited past the busy wait: " << status;
  EXPECT_GE(reads, 2);  // however busy the machine, reads overlapped the writes
  EXPECT_GT(last_count, 0);
  EXPECT_EQ(single_value("SELECT count(*) FROM detections"),
            SqlValue{static_cast<std::int64_t>(acknowledged.size())});
}

}  // namespace
}  // namespace tavrin
