#include "core/blas_threads.hpp"

#include <dlfcn.h>

#include <cstdlib>

namespace tavrin {

void stop_blas_threads() {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;  // the user chose
  // Looked up, not linked: the process may use another BLAS, or none.
  using SetThreads = void (*)(int);
  using Shutdown = int (*)();
  const auto set_threads =
      reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
  const auto shutdown = reinterpret_cast<Shutdown>(::dlsym(RTLD_DEFAULT, "blas_thread_shutdown_"));
  if (set_threads == nullptr || shutdown == nullptr) return;
  set_threads(1);  // later BLAS calls run on the caller and start no pool again
  shutdown();      // ends the threads started at load
}

}  // namespace tavrin
