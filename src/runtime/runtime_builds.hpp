// Where the runtime builds chosen by `tv-anpr gpu-setup` live: <home>/runtime/builds/<name>/
// holds one build (core, provider plug-ins, BUILD.json) and the link "active" names the one
// every program loads. Without that link the copy shipped with the program is used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::onnxruntime {

inline constexpr const char* kCoreLibraryName = "libonnxruntime.so";

// <home>/runtime/builds.
[[nodiscard]] std::filesystem::path builds_dir();

// <home>/runtime/builds/active.
[[nodiscard]] std::filesystem::path active_build_link();

// The core library of the active build, or nothing when no build is active.
[[nodiscard]] std::optional<std::filesystem::path> active_core_library();

// The name of the active build ("onnxruntime-gpu"), or nothing when no build is active.
[[nodiscard]] std::optional<std::string> active_build_name();

// The copy shipped with the program: <dir>/libonnxruntime.so or <dir>/../lib/..., where
// <dir> holds the program; the second form when neither exists.
[[nodiscard]] std::filesystem::path shipped_library_path();

}  // namespace tavrin::onnxruntime
