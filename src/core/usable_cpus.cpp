#include "core/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One line of /proc/self/cgroup: "<id>:<controllers>:<path>"; v2 has id 0 and no controllers.
struct GroupLine {
  std::string controllers;
  std::string path;
};

std::vector<GroupLine> group_lines(const fs::path& proc_cgroup) {
  std::vector<GroupLine> lines;
  std::ifstream in(proc_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    lines.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return lines;
}

bool names_cpu_controller(const std::string& controllers) {
  std::istringstream list(controllers);
  std::string name;
  while (std::getline(list, name, ',')) {
    if (name == "cpu") return true;
  }
  return false;
}

std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// "max 100000" (no limit) or "<quota> <period>", in CPUs.
std::optional<double> v2_quota(const fs::path& group) {
  const auto line = first_line(group / "cpu.max");
  if (!line) return std::nullopt;
  std::istringstream fields(*line);
  std::string quota;
  double period = 0;
  if (!(fields >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  try {
    const double value = std::stod(quota);
    return value > 0 ? std::optional(value / period) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// cpu.cfs_quota_us is -1 without a limit.
std::optional<double> v1_quota(const fs::path& group) {
  const auto quota = first_line(group / "cpu.cfs_quota_us");
  const auto period = first_line(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  try {
    const double q = std::stod(*quota);
    const double p = std::stod(*period);
    return q > 0 && p > 0 ? std::optional(q / p) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The smallest quota of the group at `path` under `mount` and of the groups above it. Inside
// a container the mount may show the process's own group as its root while the path names it
// from the host: then the folders that exist, up to the mount itself, are what is read.
template <typename Reader>
std::optional<double> smallest_quota(const fs::path& mount, const std::string& path,
                                     const Reader& read) {
  std::error_code error;
  if (!fs::is_directory(mount, error)) return std::nullopt;
  std::optional<double> smallest;
  fs::path relative = fs::path(path).relative_path().lexically_normal();
  // A group outside this namespace's view ("/../..") is out of reach: only the mount counts.
  if (!relative.empty() && *relative.begin() == "..") relative.clear();
  while (true) {
    if (const auto quota = read(mount / relative)) {
      smallest = std::min(smallest.value_or(*quota), *quota);
    }
    if (relative.empty()) break;
    relative = relative.parent_path();
  }
  return smallest;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const CgroupFiles& files) {
  std::optional<double> smallest;
  const auto take = [&smallest](std::optional<double> quota) {
    if (quota) smallest = std::min(smallest.value_or(*quota), *quota);
  };
  for (const GroupLine& line : group_lines(files.proc_cgroup)) {
    if (line.controllers.empty()) {
      take(smallest_quota(files.mount_root, line.path, v2_quota));
      take(smallest_quota(files.mount_root / "unified", line.path, v2_quota));
    } else if (names_cpu_controller(line.controllers)) {
      // v1 mounts the controller at its list's name ("cpu,cpuacct"), often linked as "cpu".
      take(smallest_quota(files.mount_root / line.controllers, line.path, v1_quota));
      if (line.controllers != "cpu") {
        take(smallest_quota(files.mount_root / "cpu", line.path, v1_quota));
      }
    }
  }
  return smallest;
}

std::optional<int> affinity_cpu_count() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return std::nullopt;
  const int count = CPU_COUNT(&allowed);
  return count > 0 ? std::optional(count) : std::nullopt;
}

int usable_cpu_count(const CgroupFiles& files) {
  int cpus = affinity_cpu_count().value_or(static_cast<int>(std::thread::hardware_concurrency()));
  if (const auto quota = cgroup_cpu_quota(files)) {
    cpus = std::min(cpus, static_cast<int>(std::ceil(*quota)));
  }
  return std::max(1, cpus);
}

}  // namespace tavrin
