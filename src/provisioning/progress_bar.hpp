// The one-line console progress of a download: rewritten in place after every chunk,
//   "\r" + label + ": 10.0/45.0 MB (22%)"   (or "\r" + label + ": 3.0 MB" without a total)
// and ended with a line feed by close().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrin::provisioning::detail {

class ProgressBar {
 public:
  // total <= 0 means the total is unknown. Writes to `out` (standard output by default).
  explicit ProgressBar(std::int64_t total = 0, std::string desc = "", std::FILE* out = stdout);

  // Counts n more bytes and rewrites the line.
  void update(std::int64_t n);
  // Ends the line.
  void close();

 private:
  std::int64_t total_;
  std::int64_t current_ = 0;
  std::string desc_;
  std::FILE* out_;
};

}  // namespace tavrin::provisioning::detail
