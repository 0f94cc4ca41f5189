#include "cli/cmd_read.hpp"

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/annotated_image.hpp"
#include "cli/cli_font.hpp"
#include "cli/image_inputs.hpp"
#include "cli/read_models.hpp"
#include "cli/results_file.hpp"
#include "core/float_text.hpp"
#include "core/name_text.hpp"

namespace tavrin::cli {
namespace {

std::string kept_plates_line(const std::vector<PlateRecord>& kept) {
  std::string line = std::to_string(kept.size()) + " plates: ";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line += ", ";
    line += plate_label(kept[i]);
  }
  return line;
}

// The results file's path: absolute, links resolved; the file need not exist yet.
std::filesystem::path results_path(const std::string& json) {
  std::error_code error;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(json), error);
  return error ? std::filesystem::absolute(json) : path;
}

}  // namespace

int run_read(const ReadArgs& args, ImageRecognizer& recognizer, std::ostream& out,
             std::ostream& err) {
  const auto images = collect_image_files(args.input, out);
  if (images.empty()) {
    out << "No valid files\n";
    return kNoImagesStatus;
  }
  out << "Processing " << images.size() << " images | " << args.detector_model << "/"
      << args.ocr_model << " | Conf: " << float_repr(args.confidence) << "\n";

  std::unique_ptr<CliFont> font;          // loaded with the first annotated copy
  std::set<std::filesystem::path> saved;  // where this run's annotated copies went
  std::vector<PlateRecord> run;
  bool outputs_failed = false;  // an annotated copy or the results file not written
  for (const auto& image : images) {
    try {
      out << printable_name(image.filename().string()) << ": " << std::flush;
      const DecodedImage decoded = recognizer.load_image(image);
      std::vector<PlateRecord> kept;
      for (PlateRecord& plate : recognizer.process_image(decoded.bgr)) {
        if (confidence_number(plate.ocr_conf) >= args.confidence) kept.push_back(std::move(plate));
      }
      for (PlateRecord& plate : kept) {
        plate.filename = utf8_name(image.string());
        run.push_back(plate);
      }
      out << (kept.empty() ? std::string("No plates") : kept_plates_line(kept))
          << (decoded.damaged ? " (image data damaged)" : "") << "\n";

      if (args.output) {
        std::filesystem::path destination = *args.output;
        try {
          if (!font) font = get_cli_font(16);
          destination = unsaved_destination(
              annotated_destination(*args.output, image, images.size() == 1), saved);
          save_image(destination, draw_results(decoded.bgr, kept, *font));
          saved.insert(destination.lexically_normal());
          out << "  \u2192 Saved: " << printable_name(destination.filename().string()) << "\n";
        } catch (const std::exception& error) {
          out << std::flush;
          err << "Error: Could not save the annotated image "
              << printable_name(destination.string()) << ": " << printable_name(error.what())
              << "\n";
          outputs_failed = true;
        }
      }
    } catch (const std::exception& error) {
      out << "Error: " << printable_name(error.what()) << "\n";
    }
  }

  if (args.json) {
    const auto path = results_path(*args.json);
    try {
      write_results_file(path, run);
      out << "\nResults saved to: " << printable_name(path.string()) << "\n";
    } catch (const std::exception& error) {
      out << std::flush;
      err << "Error: Failed to save JSON results to " << printable_name(path.string()) << ": "
          << printable_name(error.what()) << "\n";
      outputs_failed = true;
    }
  }
  out << "\nTotal: " << run.size() << " plates from " << images.size() << " images\n";
  return outputs_failed ? kOutputFailedStatus : 0;
}

int cmd_read(const ParsedArgs& args, std::ostream& out) {
  ReadModels models(args.read);
  return run_read(args.read, models, out, std::cerr);
}

}  // namespace tavrin::cli
