// Reads plates with the project's reader, for measuring shipped models end to end.
//   reader_read MODEL_NAME < requests
// Each request line: image path, region, and optionally a box "x1 y1 x2 y2" to cut out,
// separated by tabs. Each answer line: the plate text, a tab, the confidence. The models
// come from the model store as usual (TAVRIN_ANPR_SHIPPED_MODELS names the shipped folder).
#include <fmt/format.h>

#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "recognition/reader_v17.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} fp32|int8 < requests\n", argv[0]);
    return 2;
  }
  const auto reader = tavrin::tv_anpr_ocr_v17(argv[1], "univ", "cpu");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    if (fields.size() != 2 && fields.size() != 6) {
      fmt::print(stderr, "bad request line: {}\n", line);
      return 1;
    }
    cv::Mat image = cv::imread(fields[0], cv::IMREAD_COLOR);
    if (image.empty()) {
      fmt::print(stderr, "cannot read {}\n", fields[0]);
      return 1;
    }
    if (fields.size() == 6) {
      const int x1 = std::stoi(fields[2]), y1 = std::stoi(fields[3]);
      image = image(cv::Rect(x1, y1, std::stoi(fields[4]) - x1, std::stoi(fields[5]) - y1)).clone();
    }
    if (reader->current_region() != fields[1]) reader->set_region(fields[1]);
    const auto [text, confidence] = reader->predict(image);
    fmt::print("{}\t{}\n", text, confidence);
  }
  return 0;
}
