/*
 * Splits the run into two halves: `recognise` works on several images at once and returns a
 * self-contained outcome, and `report` takes these outcomes one by one in input order. The font,
 * the saved paths, the collected plates and the failure flag are touched by `report` and by the
 * code after the loop, not by `recognise`, which is why they need no lock. The JSON file and the
 * total follow once all images have been reported.
 */
#include "cli/cmd_read.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/annotated_image.hpp"
#include "cli/cli_font.hpp"
#include "cli/image_inputs.hpp"
#include "cli/in_order_work.hpp"
#include "cli/read_models.hpp"
#include "cli/results_file.hpp"
#include "core/float_text.hpp"
#include "core/name_text.hpp"
#include "core/usable_cpus.hpp"

namespace tavrin::cli {
namespace {

// Called with at least one plate; two plates A and B give "2 plates: A, B".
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
  // When links cannot be resolved, for example in a loop of links, the plain absolute path is used
  // instead.
  std::error_code error;
  auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(json), error);
  return error ? std::filesystem::absolute(json) : path;
}

// What one image gave: its picture and plates, or the error that stopped it.
struct ImageOutcome {
  DecodedImage decoded;
  std::vector<PlateRecord> plates;
  // When set, the other members are not to be used: a failure in recognition leaves a decoded
  // picture but no plates.
  std::optional<std::string> error;
};

}  // namespace

int run_read(const ReadArgs& args, ImageRecognizer& recognizer, std::ostream& out,
             std::ostream& err, std::size_t max_in_flight) {
  const auto images = collect_image_files(args.input, out);
  if (images.empty()) {
    out << "No valid files\n";
    return kNoImagesStatus;
  }
  out << "Processing " << images.size() << " images | " << args.detector_model << "/"
      << args.ocr_model << " | Conf: " << float_repr(args.confidence) << "\n";

  // The clamp needs an upper bound of at least 1, which the early return for an empty list
  // ensures. A limit of 6 with 4 images gives 4, and a limit of 0 gives 1.
  const std::size_t in_flight = std::clamp<std::size_t>(max_in_flight, 1, images.size());
  recognizer.prepare(in_flight);

  std::unique_ptr<CliFont> font;          // loaded with the first annotated copy
  std::set<std::filesystem::path> saved;  // where this run's annotated copies went
  std::vector<PlateRecord> run;
  bool outputs_failed = false;  // an annotated copy or the results file not written
  // Images are decoded and recognised on `in_flight` threads; what each gave is printed,
  // saved and collected here, in the order of the inputs.
  const auto recognise = [&](std::size_t index) {
    // The exception is kept as text instead of leaving the worker, so one bad image does not stop
    // the others and its error is printed at its own turn.
    ImageOutcome outcome;
    try {
      outcome.decoded = recognizer.load_image(images[index]);
      outcome.plates = recognizer.process_image(outcome.decoded.bgr);
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
    return outcome;
  };
  const auto report = [&](std::size_t index, ImageOutcome outcome) {
    const auto& image = images[index];
    out << printable_name(image.filename().string()) << ": " << std::flush;
    if (outcome.error) {
      out << "Error: " << printable_name(*outcome.error) << "\n";
      return;
    }
    try {
      std::vector<PlateRecord> kept;
      for (PlateRecord& plate : outcome.plates) {
        // The threshold is inclusive: a plate exactly at the asked confidence is kept. Moving is
        // fine because this call owns the outcome.
        if (confidence_number(plate.ocr_conf) >= args.confidence) kept.push_back(std::move(plate));
      }
      for (PlateRecord& plate : kept) {
        // Plates below the threshold get no further, so they are missing from the JSON file, the
        // drawing and the total alike. `run` takes copies because `kept` is still needed for the
        // drawing.
        plate.filename = utf8_name(image.string());
        run.push_back(plate);
      }
      out << (kept.empty() ? std::string("No plates") : kept_plates_line(kept))
          << (outcome.decoded.damaged ? " (image data damaged)" : "") << "\n";

      if (args.output) {
        // Starts as the path the user gave, so the error line has a path to name even if the font
        // fails to load before the real destination is worked out.
        std::filesystem::path destination = *args.output;
        try {
          // A failed load leaves the pointer empty, so the next image tries again.
          if (!font) font = get_cli_font(16);
          destination = unsaved_destination(
              annotated_destination(*args.output, image, images.size() == 1), saved);
          save_image(destination, draw_results(outcome.decoded.bgr, kept, *font));
          // Recorded only after the write succeeded, and normalised so that "out/./a.jpg" and
          // "out/a.jpg" are one entry.
          saved.insert(destination.lexically_normal());
          out << "  \u2192 Saved: " << printable_name(destination.filename().string()) << "\n";
        } catch (const std::exception& error) {
          // Flushed first, so that the error line follows the text already printed when both
          // streams go to the same terminal.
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
  };
  run_in_order<ImageOutcome>(images.size(), in_flight, 2 * in_flight, recognise, report);

  // Written even when no plate was kept; the list is then empty.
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

// The quarter is rounded down, so up to 3 CPUs are all used, while 6 give 6 - 1 = 5. Zero or a
// negative count is treated as 1, so the result is at least 1.
std::size_t images_in_flight(int usable_cpus) {
  const int cpus = std::max(1, usable_cpus);
  return static_cast<std::size_t>(cpus - cpus / 4);
}

int cmd_read(const ParsedArgs& args, std::ostream& out) {
  ReadModels models(args.read);
  return run_read(args.read, models, out, std::cerr, images_in_flight(usable_cpu_count()));
}

}  // namespace tavrin::cli
