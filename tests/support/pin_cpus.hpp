// Narrows the calling process to fewer CPUs, for tests that run in a forked child. Errors end
// the child with a status of its own (100: the mask unreadable, 101: refused), since a child
// of a test must not return into the test framework.
#pragma once

#include <sched.h>
#include <unistd.h>

namespace tavrin::testing {

// Pins the calling process to the first `cpus` CPUs it may use.
inline void pin_to_first(int cpus) {
  cpu_set_t allowed;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) _exit(100);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) _exit(101);
}

}  // namespace tavrin::testing
