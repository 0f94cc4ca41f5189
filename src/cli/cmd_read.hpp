// `tv-anpr read`: recognises the plates in local image files, prints a line per image and a
// total, and on request writes annotated copies and a JSON results file.
#pragma once

#include <cstddef>
#include <ostream>

#include "cli/image_recognizer.hpp"
#include "cli/parsed_args.hpp"

namespace tavrin::cli {

inline constexpr int kNoImagesStatus = 1;
inline constexpr int kOutputFailedStatus = 1;

// Runs `read` with the library's detector and reader, built once for the run, keeping
// images_in_flight(usable CPUs) images in flight (core/usable_cpus.hpp). Returns the
// exit status: 1 when no input gives an image file ("No valid files"), 1 when an annotated
// copy or the results file could not be written (each failure named on standard error, the
// run going on), else 0, also when every image failed to load. Errors of single images are
// printed and the run goes on; an image whose JPEG data is damaged is read as far as it decodes and its line ends in
// " (image data damaged)". Names are printed with control characters and bytes that are not
// UTF-8 written out (core/name_text.hpp).
[[nodiscard]] int cmd_read(const ParsedArgs& args, std::ostream& out);

// How many images `read` recognises at once on `usable_cpus` CPUs: all but a quarter of them
// (8 -> 6, 4 -> 3, 2 -> 2, 1 -> 1), each on one thread of the runtime's pool. Eight
// one-thread runs at once take about 10 % more CPU per photo than six, for some 5 % less
// wall time: the cores share caches and memory bandwidth.
[[nodiscard]] std::size_t images_in_flight(int usable_cpus);

// As cmd_read, with the given recognizer and at most `max_in_flight` images recognised at
// once (the output is the same for any number); failures to write an output go to `err`.
[[nodiscard]] int run_read(const ReadArgs& args, ImageRecognizer& recognizer, std::ostream& out,
                           std::ostream& err, std::size_t max_in_flight = 1);

}  // namespace tavrin::cli
