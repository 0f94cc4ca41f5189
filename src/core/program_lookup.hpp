// Finding a program the way a shell would, and the one property of a program file that
// decides whether we may run it at all.
//
//   std::optional<std::filesystem::path> found = tavrin::find_on_path("llama-server");
//   if (found && !tavrin::writable_by_others(*found)) { ... run it ... }
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

// The first executable regular file named `name` in the directories of PATH, in order (an
// empty entry is "."; without PATH, "/bin:/usr/bin"), joined as given.
// A name holding "/" is not searched: it is returned when it names an executable file.
// Never throws.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Whether the file (a link is followed) may be changed by users other than its owner: its
// group or other write bit is set. False when it cannot be inspected. Never throws.
[[nodiscard]] bool writable_by_others(const std::filesystem::path& file);

}  // namespace tavrin
