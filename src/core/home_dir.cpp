/*
 * Looks to the environment first and falls back on the password database.
 */
#include "core/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavrin {

std::filesystem::path user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    // Trailing slashes go but a lone one stays: "/home/a//" becomes "/home/a" and "///" becomes
    // "/". An empty HOME also gives "/".
    std::string text = home;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "/" : text;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path anpr_home() {
  if (const char* home = std::getenv("TAVRIN_ANPR_HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  return user_home() / ".tavrin" / "anpr";
}

}  // namespace tavrin
