// tv-anpr: the command-line program. Everything happens in tavrin::cli::run_tv_anpr.
#include "cli/cli_main.hpp"
#include "core/blas_threads.hpp"

int main(int argc, char** argv) {
  tavrin::stop_blas_threads();
  return tavrin::cli::run_tv_anpr(argc, argv);
}
