/*
 * Draws label text on images with either a loaded TrueType file or OpenCV's Hershey font.
 * Measuring and drawing both go through ink_box, which renders the text on a scratch canvas and
 * looks for its ink, so the two agree on size and position. The two font classes supply the
 * rendering and the pixel size this needs. load_cli_font chooses between them once, when the font
 * is created.
 */
#include "cli/cli_font.hpp"

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

namespace tavrin::cli {
namespace {

class TrueTypeFont final : public CliFont {
 public:
  TrueTypeFont(cv::Ptr<cv::freetype::FreeType2> face, int size)
      : face_(std::move(face)), size_(size) {}
  [[nodiscard]] bool is_truetype() const override { return true; }

 protected:
  void render(cv::Mat& image, const std::string& text, cv::Point baseline_origin,
              cv::Scalar color) const override {
    // The final true makes the given point the left end of the baseline, as render promises;
    // ink_box and draw depend on both fonts doing this.
    face_->putText(image, text, baseline_origin, size_, color, cv::FILLED, cv::LINE_AA, true);
  }
  [[nodiscard]] int pixel_size() const override { return size_; }

 private:
  cv::Ptr<cv::freetype::FreeType2> face_;
  int size_;
};

// OpenCV's Hershey font scaled to about the requested height; it draws ASCII only.
class BuiltInFont final : public CliFont {
 public:
  // The scale is computed for OpenCV's default thickness of 1, so it fits the thickness that
  // render passes.
  explicit BuiltInFont(int size)
      : size_(size), scale_(cv::getFontScaleFromHeight(cv::FONT_HERSHEY_SIMPLEX, size)) {}
  [[nodiscard]] bool is_truetype() const override { return false; }

 protected:
  void render(cv::Mat& image, const std::string& text, cv::Point baseline_origin,
              cv::Scalar color) const override {
    cv::putText(image, text, baseline_origin, cv::FONT_HERSHEY_SIMPLEX, scale_, color, 1,
                cv::LINE_AA);
  }
  [[nodiscard]] int pixel_size() const override { return size_; }

 private:
  int size_;
  double scale_;
};

}  // namespace

cv::Rect CliFont::ink_box(const std::string& text) const {
  // Draw once on a scratch canvas with room on every side and see where the ink went.
  const int size = pixel_size();
  // For "ABC" at size 16 the margin is 32, the origin (32, 64) and the canvas 112 x 128. The width
  // counts bytes, so multi-byte UTF-8 text merely gets spare room.
  const int margin = 2 * size;
  const cv::Point origin(margin, 2 * margin);
  const int width = static_cast<int>(text.size()) * size + 2 * margin;
  cv::Mat canvas(4 * margin, width, CV_8UC3, cv::Scalar::all(0));
  render(canvas, text, origin, cv::Scalar::all(255));
  cv::Mat grey;
  // findNonZero accepts a single channel only.
  cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point> ink;
  cv::findNonZero(grey, ink);
  if (ink.empty()) return {0, 0, 0, 0};
  const cv::Rect box = cv::boundingRect(ink);
  return {box.x - origin.x, box.y - origin.y, box.width, box.height};
}

cv::Size CliFont::measure(const std::string& text) const { return ink_box(text).size(); }

void CliFont::draw(cv::Mat& image, const std::string& text, cv::Point top_left,
                   cv::Scalar color) const {
  const cv::Rect box = ink_box(text);
  // Shifts the baseline so that the ink lands on `top_left`: with box.y = -12 and top_left.y = 10
  // the baseline goes to 22, and the ink starts at 22 - 12 = 10.
  render(image, text, {top_left.x - box.x, top_left.y - box.y}, std::move(color));
}

std::unique_ptr<CliFont> load_cli_font(const std::vector<std::string>& candidates, int font_size) {
  for (const std::string& file : candidates) {
    try {
      auto face = cv::freetype::createFreeType2();
      face->loadFontData(file, 0);
      return std::make_unique<TrueTypeFont>(std::move(face), font_size);
    } catch (const cv::Exception&) {
      // Missing, unreadable or not a font: try the next one.
    }
  }
  return std::make_unique<BuiltInFont>(font_size);
}

std::unique_ptr<CliFont> get_cli_font(int font_size) {
  // The iterator pair builds a std::string from each string_view, a conversion that is not
  // implicit.
  return load_cli_font({kCliFontCandidates.begin(), kCliFontCandidates.end()}, font_size);
}

}  // namespace tavrin::cli
