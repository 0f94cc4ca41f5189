/*
 * Turns the inputs typed on the command line into a flat list of image paths. Each input is first
 * resolved and checked; a file then goes into the list, and a directory is replaced by the
 * matching entries directly inside it. File system errors are taken as error codes instead of
 * exceptions, so a bad input is passed over and the others still count.
 */
#include "cli/image_inputs.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/name_text.hpp"

namespace tavrin::cli {
namespace {

std::string to_lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for most negative values, which
  // bytes above 127 become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string to_upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool ends_with(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The entries directly inside `directory` whose names end in an accepted extension, written
// all in lower case or all in upper case (file names compare exactly here).
std::vector<std::filesystem::path> images_in_directory(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  // An error ends the listing early and the entries read so far are kept; a directory that cannot
  // be opened gives none.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  // Name order keeps runs over the same folder repeatable.
  std::sort(entries.begin(), entries.end());

  std::vector<std::filesystem::path> images;
  // Extension comes before name: b.jpg, a.JPG and a.png come out in that order, while a.Jpg
  // matches neither form.
  for (std::string_view extension : ALLOWED_IMAGE_EXTENSIONS) {
    for (const std::string& suffix : {std::string(extension), to_upper(extension)}) {
      for (const auto& entry : entries) {
        if (ends_with(entry.filename().string(), suffix)) images.push_back(entry);
      }
    }
  }
  return images;
}

}  // namespace

std::optional<std::filesystem::path> validate_file_path(const std::string& input) {
  std::error_code error;
  // An empty text names the current directory, as it does for the shell's tools.
  const auto absolute = std::filesystem::absolute(input.empty() ? "." : input, error);
  if (error) return std::nullopt;
  // weakly_canonical accepts a path whose last parts do not exist, so existence is checked
  // separately below.
  const auto resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return std::nullopt;
  const auto status = std::filesystem::status(resolved, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  if (std::filesystem::is_regular_file(status)) {
    // Lower-casing lets Car.JpG pass as .jpg. The extension is that of the resolved target, not of
    // a link's name.
    const std::string extension = to_lower(resolved.extension().string());
    const bool accepted =
        std::find(ALLOWED_IMAGE_EXTENSIONS.begin(), ALLOWED_IMAGE_EXTENSIONS.end(), extension) !=
        ALLOWED_IMAGE_EXTENSIONS.end();
    return accepted ? std::optional(resolved) : std::nullopt;
  }
  return resolved;
}

std::vector<std::filesystem::path> collect_image_files(const std::vector<std::string>& inputs,
                                                       std::ostream& out) {
  std::vector<std::filesystem::path> images;
  for (const std::string& input : inputs) {
    const auto path = validate_file_path(input);
    if (!path) {
      out << "Skip: " << printable_name(input) << "\n";
      continue;
    }
    std::error_code error;
    // A path that is neither a file nor a directory, such as a device, adds nothing and prints no
    // line.
    const auto status = std::filesystem::status(*path, error);
    if (std::filesystem::is_regular_file(status)) {
      images.push_back(*path);
    } else if (std::filesystem::is_directory(status)) {
      const auto found = images_in_directory(*path);
      images.insert(images.end(), found.begin(), found.end());
    }
  }
  return images;
}

}  // namespace tavrin::cli
