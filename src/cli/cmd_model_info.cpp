/*
 * Writes fixed text section by section; only the version and the region table come from constants.
 * Nothing ties these lists to the options the other commands accept, so a new model, region or
 * back-end has to be added here by hand.
 */
#include "cli/cmd_model_info.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/version.hpp"

namespace tavrin::cli {
namespace {

struct RegionLine {
  std::string_view code;
  std::string_view description;
};

// The size is stated: an extra entry does not compile, but a missing one would leave an empty row
// in the output.
constexpr std::array<RegionLine, 6> kRegions = {{
    {"eup", "Europe+ (EU, ex-USSR, Asia, Africa, Oceania, UK)"},
    {"na", "North America (US, CA, MX)"},
    {"kr", "Korea"},
    {"cn", "China"},
    {"jp", "Japan"},
    {"univ", "Universal (default)"},
}};

}  // namespace

void cmd_model_info(const ParsedArgs& /*args*/, std::ostream& out) {
  // Parentheses matter: with braces, 55 would be taken as a character and the rule would be two
  // characters long.
  const std::string equals_rule(55, '=');
  const std::string dash_rule(55, '-');
  out << "\nTavrin ANPR v" << kVersion << " \u2014 Model Info\n" << equals_rule << "\n";
  out << "\n\u2605 V17 MODELS\n" << dash_rule << "\n";
  out << "\n  Detector (--detector-model):\n";
  out << "    \u2022 320p_fp32\n    \u2022 640p_fp32 (default)\n";
  out << "\n  OCR (--ocr-model):\n";
  out << "    \u2022 fp32 (default)\n    \u2022 int8\n";
  out << "\n  The models ship with the program and run offline: on first use they are\n";
  out << "  checked and copied into ~/.tavrin/anpr/ (or TAVRIN_ANPR_HOME).\n";
  out << "\n\nRegions (--region)\n" << dash_rule << "\n";
  for (const RegionLine& region : kRegions) {
    std::string code(region.code);
    // Pads the code to a column of 8: "na" gets six blanks, "univ" four. A code longer than 8
    // would be cut.
    code.resize(8, ' ');
    out << "    " << code << " " << region.description << "\n";
  }
  out << "  Also accepts 2-letter codes (de, us, au) or names (germany, korea)\n";
  out << "\n\nBackends (--backend)\n" << dash_rule << "\n";
  out << "    cpu        Default, all platforms\n";
  out << "    cuda       NVIDIA GPU (requires onnxruntime-gpu)\n";
  out << "    directml   Windows GPU (requires onnxruntime-directml)\n";
  out << "\n\nExamples\n" << dash_rule << "\n";
  out << "  tv-anpr photo.jpg\n";
  out << "  tv-anpr photo.jpg --region kr\n";
  out << "  tv-anpr photo.jpg --detector-model 320p_fp32 --ocr-model fp32\n";
  out << "  tv-anpr photo.jpg --backend cuda\n";
  out << "  tv-anpr *.jpg --json results.json\n";
}

}  // namespace tavrin::cli
