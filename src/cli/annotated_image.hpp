// Annotated copies of `read`: a green box around each kept plate with its text and
// confidence on a green label, where the copy goes, and writing it.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_font.hpp"
#include "cli/plate_record.hpp"

namespace tavrin::cli {

// A copy of `bgr` (8-bit, 3 channels) with every plate's box (2 pixels wide, inside the box)
// and label drawn in list order; `bgr` is not changed. The label sits above the box when
// there is room, else just inside it below the top edge. Records without four box values
// are not drawn.
[[nodiscard]] cv::Mat draw_results(const cv::Mat& bgr, const std::vector<PlateRecord>& results,
                                   const CliFont& font);

// Where the annotated copy of `image` goes: with one image in the run, `output` itself;
// with several, <output>/detected_<name> when `output` is a directory, else
// detected_<stem><output's extension> beside `output`.
[[nodiscard]] std::filesystem::path annotated_destination(const std::string& output,
                                                          const std::filesystem::path& image,
                                                          bool single_image);

// `destination`, unless an earlier copy of the run was saved there (`saved`): then
// <stem>_<n><extension> beside it, with the smallest n from 2 that no copy took, so that two
// images of one name (a/x.jpg, b/x.jpg) keep both copies.
[[nodiscard]] std::filesystem::path unsaved_destination(
    const std::filesystem::path& destination, const std::set<std::filesystem::path>& saved);

// Encodes `bgr` in the format of the destination's extension and writes it there, replacing
// an existing file; directories are not created. Throws ValueError for an extension without
// an encoder and OSError when the file cannot be written.
void save_image(const std::filesystem::path& destination, const cv::Mat& bgr);

}  // namespace tavrin::cli
