// How many CPUs this process may keep busy: the CPUs of its affinity mask (taskset, a
// container's CPU set), cut to the CPU quota of its control group (a container's --cpus),
// never below 1. The model runtime's thread counts, the server's workers and the number of
// images `read` keeps in flight all follow it.
//
//   const int cpus = tavrin::usable_cpu_count();
#pragma once

#include <filesystem>
#include <optional>

namespace tavrin {

// Where the control-group files are read from; tests point these at a folder of their own.
struct CgroupFiles {
  std::filesystem::path proc_cgroup = "/proc/self/cgroup";  // the process's groups
  std::filesystem::path mount_root = "/sys/fs/cgroup";      // where the hierarchies are mounted
};

// The CPU quota of the process's control group and of every group above it, the smallest
// one, in CPUs (quota / period, e.g. 1.5): cgroup v2 "cpu.max", else v1
// "cpu.cfs_quota_us" / "cpu.cfs_period_us". Nothing when no group limits the CPU time or the
// files cannot be read. Never throws.
[[nodiscard]] std::optional<double> cgroup_cpu_quota(const CgroupFiles& files = {});

// The number of CPUs in the process's affinity mask, or nothing when it cannot be read.
[[nodiscard]] std::optional<int> affinity_cpu_count();

// The affinity count (else the machine's CPU count), cut to the quota rounded up, at least 1.
// Thread-safe; reads the files on each call.
[[nodiscard]] int usable_cpu_count(const CgroupFiles& files = {});

}  // namespace tavrin
