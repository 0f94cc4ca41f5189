// The entry points through which the plate detector and the plate reader get the local
// paths of their verified v17 model files. The first call for a model puts its files into
// the per-user model store (<home>/models/v17): from the copies shipped with the
// installation when they match the catalogue, otherwise by a verified HTTPS download with a
// progress line. Later calls find the files in place and transfer nothing.
//
//   std::string detector = tavrin::download_anpr_detector_v17_model("640p_fp32");
//   std::vector<std::string> reader = tavrin::download_anpr_ocr_v17_model("int8");
//
// Settings (environment): TAVRIN_ANPR_HOME, TAVRIN_ANPR_SHIPPED_MODELS,
// TAVRIN_ANPR_MODEL_STORE, TAVRIN_ANPR_CA_BUNDLE (see README.md).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

namespace provisioning::detail {

// The valid model names, in this order.
inline constexpr std::array<std::string_view, 2> V17_DETECTOR_MODELS = {"320p_fp32", "640p_fp32"};
inline constexpr std::array<std::string_view, 2> V17_OCR_MODELS = {"fp32", "int8"};

// The model name without one leading "v17_" and one trailing ".dat", if it is one of
// `valid`. Throws V17ModelError "Unknown V17 model: <name as given>. Use one of: ..."
// (nullopt reads "None").
[[nodiscard]] std::string v17_model_choice(const std::optional<std::string>& model_name,
                                           std::span<const std::string_view> valid);

[[noreturn]] void throw_removed_entry_point();

}  // namespace provisioning::detail

// The path of the detector model file for "320p_fp32" or "640p_fp32" (a "v17_" prefix and
// a ".dat" suffix are accepted). Throws ValueError with a message for the user: an unknown
// name, a failed or altered download, or "Download failed (dadmv17)". Thread-safe.
[[nodiscard]] std::string download_anpr_detector_v17_model(
    const std::optional<std::string>& model_name);

// The paths of the reader model file and of its configuration file, in this order, for
// "fp32" or "int8". Throws ValueError like the detector entry point, with the generic
// message "Download failed (daomv17)". Thread-safe.
[[nodiscard]] std::vector<std::string> download_anpr_ocr_v17_model(
    const std::optional<std::string>& model_name);

// Entry points of the v14, v15 and v16 models, removed in release 4.0: whatever they are
// given, they throw ValueError saying so.
template <typename... Args>
[[noreturn]] void download_anpr_detector_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_ocr_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_detector_v14_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_ocr_v14_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_ocr_v15_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_detector_v16_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}
template <typename... Args>
[[noreturn]] void download_anpr_ocr_v16_model(Args&&...) {
  provisioning::detail::throw_removed_entry_point();
}

}  // namespace tavrin
