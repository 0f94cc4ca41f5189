// The pipeline benchmark's default picture: the shipped sample scene (1280 x 720) with its one
// plate copied once more to the left of the road, so that the shipped detector finds two.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

namespace tavrin::bench {

inline cv::Mat two_plate_scene(const std::filesystem::path& repository) {
  const auto file = repository / "samples" / "scene-01.jpg";
  cv::Mat scene = cv::imread(file.string(), cv::IMREAD_COLOR);
  if (scene.empty()) throw std::runtime_error("cannot read " + file.string());
  // The plate's box in samples/scene-01.json, with a margin.
  const cv::Rect plate(585, 615, 241, 73);
  scene(plate).clone().copyTo(scene(cv::Rect(cv::Point(120, 600), plate.size())));
  return scene;
}

}  // namespace tavrin::bench
