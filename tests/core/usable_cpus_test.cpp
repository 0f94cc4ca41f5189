// The usable CPU count: control-group quotas read from a folder laid out as /sys/fs/cgroup,
// and a real affinity mask set in a child process.
#include "core/usable_cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "support/pin_cpus.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// One control-group layout to write to disk, with the quota that must be read back from it.
struct QuotaCase {
  std::string name;
  std::string proc_cgroup;
  std::map<std::string, std::string> files;  // path under the mount root -> content
  // In CPUs, that is quota divided by period; empty when no limit applies.
  std::optional<double> quota;
};

// Builds the layout under root and returns the two paths that the code under test takes. They
// point into the caller's temporary folder, which must outlive their use.
CgroupFiles write_layout(const fs::path& root, const QuotaCase& layout) {
  const CgroupFiles files{root / "proc-cgroup", root / "sys"};
  fs::create_directories(files.mount_root);
  testing::write_file(files.proc_cgroup, layout.proc_cgroup);
  for (const auto& [path, content] : layout.files) {
    fs::create_directories((files.mount_root / path).parent_path());
    testing::write_file(files.mount_root / path, content + "\n");
  }
  return files;
}

TEST(CgroupCpuQuota, ReadsTheSmallestQuotaOfTheGroupAndItsParents) {
  // 150000 of CPU time in each period of 100000 is 1.5 CPUs. With a limited parent the smaller
  // ratio wins: 0.5 against 4 gives 0.5. "max" in v2 and -1 in v1 mean no limit. Controller names
  // must match whole, or cpuset would pass for cpu.
  const std::vector<QuotaCase> cases = {
      {"v2 quota", "0::/app\n", {{"app/cpu.max", "150000 100000"}}, 1.5},
      {"v2 parent tighter than child",
       "0::/outer/inner\n",
       {{"outer/cpu.max", "50000 100000"}, {"outer/inner/cpu.max", "400000 100000"}},
       0.5},
      {"v2 without limit", "0::/app\n", {{"app/cpu.max", "max 100000"}}, std::nullopt},
      {"v2 in a namespace: path from the host, group mounted as root",
       "0::/docker/abc\n",
       {{"cpu.max", "200000 100000"}},
       2.0},
      {"v2 path out of the namespace's view stays inside the mount",
       "0::/../../elsewhere\n",
       {{"cpu.max", "300000 100000"}},
       3.0},
      {"v1 joined controllers",
       "4:memory:/x\n3:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000"},
        {"cpu,cpuacct/job/cpu.cfs_period_us", "100000"}},
       2.5},
      {"v1 without limit",
       "2:cpu:/job\n",
       {{"cpu/job/cpu.cfs_quota_us", "-1"}, {"cpu/job/cpu.cfs_period_us", "100000"}},
       std::nullopt},
      {"v1 quota on another controller only",
       "2:cpuset:/job\n",
       {{"cpuset/job/cpu.cfs_quota_us", "100000"}, {"cpuset/job/cpu.cfs_period_us", "100000"}},
       std::nullopt},
      {"garbage and missing files",
       "not a line\n0::/app\n",
       {{"app/cpu.max", "lots 0"}},
       std::nullopt},
  };
  for (const QuotaCase& layout : cases) {
    SCOPED_TRACE(layout.name);
    // A fresh folder for each case, so that no file of an earlier layout can be picked up by a
    // later one.
    const testing::TempDir dir("cgroup");
    EXPECT_EQ(cgroup_cpu_quota(write_layout(dir.path(), layout)), layout.quota);
  }
  // Missing files mean that there is no quota; they are not an error.
  EXPECT_EQ(cgroup_cpu_quota({"/no/such/file", "/no/such/folder"}), std::nullopt);
}

TEST(UsableCpuCount, FollowsTheAffinityMaskCutToTheQuotaRoundedUp) {
  const testing::TempDir dir("cgroup");
  const CgroupFiles none = write_layout(dir.path() / "none", {"", "0::/\n", {}, {}});
  const CgroupFiles half =
      write_layout(dir.path() / "half", {"", "0::/\n", {{"cpu.max", "50000 100000"}}, {}});
  const CgroupFiles one_and_a_bit =
      write_layout(dir.path() / "more", {"", "0::/\n", {{"cpu.max", "120000 100000"}}, {}});

  // affinity_cpu_count gives an optional, so this also fails when the mask could not be read.
  EXPECT_EQ(usable_cpu_count(none), affinity_cpu_count());
  EXPECT_EQ(usable_cpu_count(half), 1);  // never below one
  // The block runs in a child process, which leaves the mask of the test process alone, and hands
  // the count back as its exit status.
  EXPECT_EXIT(
      {
        testing::pin_to_first(1);
        _exit(usable_cpu_count(none));
      },
      ::testing::ExitedWithCode(1), "");
  // Three CPUs (or all there are): the quota of 1.2 CPUs leaves two of them.
  const int pinned = std::min(3, affinity_cpu_count().value_or(1));
  // Two counts share one exit status: tens without a quota, units with one. With three CPUs that
  // is 3 * 10 + min(3, 2) = 32, and with a single CPU 11. An exit status keeps only eight bits,
  // and 32 is the largest value here.
  EXPECT_EXIT(
      {
        testing::pin_to_first(pinned);
        _exit(usable_cpu_count(none) * 10 + usable_cpu_count(one_and_a_bit));
      },
      ::testing::ExitedWithCode(pinned * 10 + std::min(pinned, 2)), "");
}

}  // namespace
}  // namespace tavrin
