/*
 * Turns a user's model name into store file names and hands them to v17_obtain, which does the
 * actual placing and checking. Both download functions run choice and fetch inside
 * within_error_boundary, so a failure derived from std::exception leaves them as a ValueError,
 * whatever its type was inside.
 */
#include "provisioning/model_download.hpp"

#include "core/errors.hpp"
#include "provisioning/model_error.hpp"
#include "provisioning/model_fetch.hpp"

namespace tavrin {
namespace provisioning::detail {
namespace {

// Runs one entry point: its own messages pass to the caller as a plain ValueError, any
// other failure becomes the entry point's generic message (the cause is not attached).
template <typename Work>
auto within_error_boundary(const char* generic_message, Work&& work) {
  try {
    // This handler must come first, since V17ModelError is itself a std::exception. A plain
    // ValueError, such as one for an unreadable shipped catalogue, falls to the second handler and
    // gets the generic message.
    return work();
  } catch (const V17ModelError& error) {
    throw ValueError(error.what());
  } catch (const std::exception&) {
    throw ValueError(generic_message);
  }
}

std::string join(std::span<const std::string_view> names) {
  std::string text;
  for (const auto name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

std::string v17_model_choice(const std::optional<std::string>& model_name,
                             std::span<const std::string_view> valid) {
  // The prefix and the suffix are each removed once: "v17_640p_fp32.dat" becomes "640p_fp32", but
  // "v17_v17_int8" becomes "v17_int8" and is refused. A missing name becomes empty text, which
  // matches neither model list.
  std::string_view choice = model_name ? std::string_view(*model_name) : std::string_view();
  if (choice.starts_with("v17_")) choice.remove_prefix(4);
  if (choice.ends_with(".dat")) choice.remove_suffix(4);
  for (const auto name : valid) {
    if (choice == name) return std::string(name);
  }
  throw V17ModelError("Unknown V17 model: " + model_name.value_or("None") +
                      ". Use one of: " + join(valid));
}

void throw_removed_entry_point() {
  throw ValueError(
      "Release 4.0 of tavrin_anpr removed the v14, v15 and v16 models. Use the v17 models "
      "(download_anpr_detector_v17_model, download_anpr_ocr_v17_model) instead, or keep a 3.x "
      "release of tavrin_anpr.");
}

}  // namespace provisioning::detail

std::string download_anpr_detector_v17_model(const std::optional<std::string>& model_name) {
  using namespace provisioning::detail;
  return within_error_boundary("Download failed (dadmv17)", [&] {
    const auto choice = v17_model_choice(model_name, V17_DETECTOR_MODELS);
    return v17_obtain({"tavrin_anpr_d_v17_" + choice + ".dat"}).front();
  });
}

std::vector<std::string> download_anpr_ocr_v17_model(const std::optional<std::string>& model_name) {
  using namespace provisioning::detail;
  return within_error_boundary("Download failed (daomv17)", [&] {
    const auto choice = v17_model_choice(model_name, V17_OCR_MODELS);
    return v17_obtain(
        {"tavrin_anpr_r_v17_" + choice + ".dat", "tavrin_anpr_r_v17_" + choice + "_config.dat"});
  });
}

}  // namespace tavrin
