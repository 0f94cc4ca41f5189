// tv-anpr: the command-line program. Everything happens in tavrin::cli::run_tv_anpr.
#include "cli/cli_main.hpp"

int main(int argc, char** argv) { return tavrin::cli::run_tv_anpr(argc, argv); }
