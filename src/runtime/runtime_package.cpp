/*
 * Turns one catalogue entry into shared libraries in a build folder, in three steps the caller
 * runs in order. fetch_package yields a path to the archive, check_package compares that file with
 * the catalogue's size and digest, and unpack_libraries moves the wanted entries out through a
 * scratch folder. The steps share no state beyond the path, and unpacking verifies nothing itself,
 * so the check has to come before it.
 */
#include "runtime/runtime_package.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/archive_extract.hpp"
#include "core/captured_output.hpp"
#include "core/child_process.hpp"
#include "core/errors.hpp"
#include "core/program_lookup.hpp"
#include "core/sha256.hpp"

namespace tavrin::onnxruntime {
namespace {

constexpr std::string_view kLibraryFolder = "package/Plugins/Linux/x64/";
// npm pack of a large package on a slow line; a hung registry ends here.
constexpr auto kNpmPackLimit = std::chrono::minutes(30);

// Filters entries by full archive name: "package/Plugins/Linux/x64/libx.so.1" leaves the leaf
// "libx.so.1" and passes, while a deeper "sub/libx.so" fails on its slash. ".so" is searched for
// anywhere in the leaf so that versioned names match, which is why "libx.so.meta" needs its own
// exclusion.
bool is_library_entry(std::string_view name) {
  if (!name.starts_with(kLibraryFolder)) return false;
  const auto leaf = name.substr(kLibraryFolder.size());
  return !leaf.empty() && leaf.find('/') == std::string_view::npos &&
         leaf.find(".so") != std::string_view::npos && !leaf.ends_with(".meta");
}

}  // namespace

std::filesystem::path fetch_package(const RuntimePackage& package,
                                    const std::filesystem::path& work_dir, std::ostream& out) {
  // A variable set to the empty text counts as unset and falls through to npm.
  if (const char* folder = std::getenv("TAVRIN_ANPR_RUNTIME_PACKAGES");
      folder != nullptr && *folder != '\0') {
    const auto file = std::filesystem::path(folder) / package.file_name();
    out << "  → " << file.string() << "\n";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      throw RuntimeError(file.string() + " not found");
    }
    // The file is used where it lies, not copied into work_dir.
    return file;
  }
  const auto npm = find_on_path("npm");
  if (!npm) throw RuntimeError("npm not found; install it or set TAVRIN_ANPR_RUNTIME_PACKAGES");
  const std::vector<std::string> args = {"npm", "pack", package.name + "@" + package.version,
                                         "--pack-destination", work_dir.string()};
  std::string shown;
  for (const auto& word : args) shown += (shown.empty() ? "" : " ") + word;
  out << "  → " << shown << "\n";
  const auto outcome = process::run_to_end(*npm, args, kNpmPackLimit);
  if (outcome.exit_code != 0) {
    // The last line of the error stream gives the reason; standard output serves only when that
    // stream is empty.
    const auto reason = last_line(outcome.err.empty() ? outcome.out : outcome.err);
    throw RuntimeError("npm pack failed" + (reason.empty() ? "" : ": " + reason));
  }
  // The path is built, not read from npm's output, so file_name() must match the name npm gives
  // its archive; otherwise check_package throws "Cannot read".
  return work_dir / package.file_name();
}

void check_package(const std::filesystem::path& file, const RuntimePackage& package) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) throw RuntimeError("Cannot read " + file.string());
  // Comparing sizes first reports a truncated file without hashing it.
  if (size != package.size) {
    throw RuntimeError(package.file_name() + " has " + std::to_string(size) + " bytes, expected " +
                       std::to_string(package.size));
  }
  if (!digests_equal(sha512_file_hex(file), package.sha512)) {
    throw RuntimeError(package.file_name() + " does not match its pinned SHA-512 digest");
  }
}

void unpack_libraries(const std::filesystem::path& file, const std::filesystem::path& work_dir,
                      const std::filesystem::path& build_dir) {
  const auto scratch = work_dir / ("unpack-" + file.stem().string());
  // Clears what an earlier unpack that threw midway may have left under the same name.
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  extract_archive(file, scratch, ArchiveFormat::tar, is_library_entry);
  const auto folder = scratch / kLibraryFolder;
  std::error_code ec;
  // Without a matching entry the folder may not exist, and iterating it would throw; then nothing
  // is moved.
  if (std::filesystem::is_directory(folder, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // A rename cannot cross file systems, so work_dir and build_dir must share one.
      std::filesystem::rename(entry.path(), build_dir / entry.path().filename());
    }
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace tavrin::onnxruntime
