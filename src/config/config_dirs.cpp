/*
 * Derives both paths from anpr_home, so they share one root.
 */
#include "config/config_dirs.hpp"

#include "core/home_dir.hpp"

namespace tavrin {

std::filesystem::path get_anpr_home() { return anpr_home(); }

std::filesystem::path get_config_dir() { return get_anpr_home() / "server"; }

}  // namespace tavrin
