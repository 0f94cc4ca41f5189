/*
 * Expands the arguments into paths, then sends each accepted image in a request of its own and
 * prints the reply before going on to the next. detect_one lets its exceptions out, and the loop
 * in cmd_server_detect turns them into a line for that image, so one unreadable file or failed
 * request does not end the run. The extension is checked before the file is opened, so a refused
 * file is neither read nor sent.
 */
#include "cli/cmd_server_detect.hpp"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "cli/file_reader.hpp"
#include "cli/image_inputs.hpp"
#include "cli/reply_text.hpp"
#include "cli/server_api.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "core/name_text.hpp"

namespace tavrin::cli {
namespace {

// The matches of one glob(3) call, freed with it.
struct GlobMatches {
  GlobMatches() = default;
  ~GlobMatches() { globfree(&matches); }
  // A copy would share the match list, and both destructors would free it.
  GlobMatches(const GlobMatches&) = delete;
  GlobMatches& operator=(const GlobMatches&) = delete;
  // Zeroed, so that the destructor has a valid structure to free even if glob failed before
  // filling it.
  glob_t matches{};
};

// The extension of a path's last component in lower case, dot included; none when the
// component has no dot, or only leading dots.
std::optional<std::string> lower_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  const auto first_other = name.find_first_not_of('.');
  // For "a.JPG" the last dot is at 1 and the first other character at 0, which gives ".jpg". For
  // ".jpg" the dot at 0 comes before the first other character at 1, so there is no extension.
  if (dot == std::string::npos || first_other == std::string::npos || dot < first_other) {
    return std::nullopt;
  }
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool accepted(const std::string& name) {
  const auto extension = lower_extension(name);
  return extension && std::find(ALLOWED_IMAGE_EXTENSIONS.begin(), ALLOWED_IMAGE_EXTENSIONS.end(),
                                *extension) != ALLOWED_IMAGE_EXTENSIONS.end();
}

// "  <color> <make> <model>" with the non-empty ones, when the plate has a make; else "".
std::string mmc_part(const Reply& result) {
  const Reply make = value_or(result, "mmc_make", "");
  // The type is tested first because get_ref throws on anything but a string; a null or numeric
  // make thus counts as no make.
  if (!make.is_string() || make.get_ref<const std::string&>().empty()) return {};
  std::string joined;
  for (const char* key : {"mmc_color", "mmc_make", "mmc_model"}) {
    const Reply value = value_or(result, key, "");
    // Skipping empty values avoids double blanks: colour "red", make "X" and no model give "  red
    // X".
    if (!is_true(value)) continue;
    joined += (joined.empty() ? "" : " ") + value_text(value);
  }
  return "  " + joined;
}

void detect_one(const std::string& url, const std::string& path, const std::string& name,
                const std::optional<std::string>& region, std::ostream& out) {
  Reply data = Reply::object();
  // An absent or empty region leaves the field out of the request altogether.
  if (region && !region->empty()) data["region"] = *region;
  // The file is read whole into memory, and only the last component of its path is sent as its
  // name. A failure in reading leaves through the same path as a failed request.
  const Reply reply = server_api(url, "POST", data,
                                 {{"image", std::filesystem::path(path).filename().string(),
                                   FileReader(path).read_all(), "image/jpeg"}});
  const Reply results = value_or(reply, "results", Reply::array());
  const std::string seconds = fixed_decimals(value_or(reply, "processing_sec", 0), 2);
  // A missing list, a null and an empty list all end here.
  if (!is_true(results)) {
    out << "  " << name << ": (no plates)  [" << seconds << "s]\n";
    return;
  }
  out << "  " << name << ": " << results.size() << " plate(s)  [" << seconds << "s]\n";
  for (const Reply& result : results) {
    // The confidence is printed without scaling, so the reply has to carry a percentage: 97.4
    // appears as 97%.
    out << "    " << value_text(value_or(result, "plate_text", "?")) << " ("
        << fixed_decimals(value_or(result, "confidence", 0), 0) << "%)" << mmc_part(result)
        << "\n";
  }
}

}  // namespace

// The order of the arguments is kept, and a file matched by two arguments is listed twice.
std::vector<std::string> collect_detect_paths(const std::vector<std::string>& arguments,
                                              std::ostream& out) {
  std::vector<std::string> paths;
  for (const std::string& argument : arguments) {
    GlobMatches found;
    if (::glob(argument.c_str(), GLOB_NOSORT, nullptr, &found.matches) == 0) {
      // The names are copied into strings here, before the match list is freed at the end of this
      // round.
      paths.insert(paths.end(), found.matches.gl_pathv,
                   found.matches.gl_pathv + found.matches.gl_pathc);
      continue;
    }
    std::error_code error;
    // Catches files whose own name looks like a pattern: "a[1].jpg" as a pattern matches "a1.jpg"
    // and not itself. A dangling link passes too, and its error shows up when the image is read.
    if (std::filesystem::exists(std::filesystem::symlink_status(argument, error))) {
      paths.push_back(argument);
    } else {
      out << "Warning: " << printable_name(argument) << " not found, skipping\n";
    }
  }
  return paths;
}

void cmd_server_detect(const ServerArgs& args, std::ostream& out) {
  const std::vector<std::string> paths = collect_detect_paths(args.images, out);
  if (paths.empty()) {
    out << "No images provided.\n"
        << "Usage: tv-anpr server detect <image> [image2 ...] [--region korea] [--mmc]\n";
    return;
  }
  const std::string url = server_base_url(args) + (args.mmc ? "/api/anpr/mmc" : "/api/anpr");
  for (const std::string& path : paths) {
    const std::string name = printable_name(std::filesystem::path(path).filename().string());
    // The check uses the raw name; `name` has been rewritten for printing and serves only the
    // messages.
    if (!accepted(std::filesystem::path(path).filename().string())) {
      out << "Skipping " << name << ": unsupported format\n";
      continue;
    }
    try {
      detect_one(url, path, name, args.region, out);
    } catch (const http::TransferError& error) {
      // Only a request that was not delivered is reported as an unreachable server; other transfer
      // failures print their own text.
      if (error.failure() == http::Failure::not_delivered) {
        out << "  " << name << ": Error - server not reachable (" << error.what() << ")\n";
      } else {
        out << "  " << name << ": Error - " << error.what() << "\n";
      }
    } catch (const HttpStatusError& error) {
      out << "  " << name << ": Error - server not reachable (" << error.reason() << ")\n";
    } catch (const std::exception& error) {
      out << "  " << name << ": Error - " << error.what() << "\n";
    }
  }
  if (paths.size() > 1) out << "\nTotal: " << paths.size() << " images processed\n";
}

}  // namespace tavrin::cli
