// What `read` accepts as input: the image extensions, the check of one input as typed, and
// the expansion of files and directories into the run's list of image files.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::cli {

// Accepted image-file extensions, lower case with the dot. Directories are searched for
// them in this order.
inline constexpr std::array<std::string_view, 6> ALLOWED_IMAGE_EXTENSIONS = {
    ".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif"};

// The absolute path of `input` with every link resolved when it names an image file (any
// letter case of an accepted extension) or a directory or other existing thing; nothing
// when nothing exists there, the file's extension is not accepted, or checking fails.
[[nodiscard]] std::optional<std::filesystem::path> validate_file_path(const std::string& input);

// The image list of a run: files named directly, then the images directly inside each named
// directory (per extension, the lower-case then the upper-case form, in name order), in
// command-line order. Prints "Skip: <input>" to `out` for every input that gives nothing
// checkable. A file named twice is listed twice.
[[nodiscard]] std::vector<std::filesystem::path> collect_image_files(
    const std::vector<std::string>& inputs, std::ostream& out);

}  // namespace tavrin::cli
