// The font of the labels in annotated copies: the first TrueType file of the platform's
// candidates that loads, else OpenCV's built-in Hershey font. Texts are measured and placed
// by their ink: the measured box starts at the ink's top-left corner.
//
//   auto font = tavrin::cli::get_cli_font();
//   cv::Size size = font->measure("ABC123 (0.97)");
//   font->draw(image, "ABC123 (0.97)", {x, y - size.height}, cv::Scalar(0, 0, 0));
#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::cli {

// TrueType files tried in order, for the platform this program was built for.
#if defined(_WIN32)
inline constexpr std::array<std::string_view, 2> kCliFontCandidates = {
    "C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/consola.ttf"};
#elif defined(__APPLE__)
inline constexpr std::array<std::string_view, 2> kCliFontCandidates = {
    "/System/Library/Fonts/Helvetica.ttc", "/System/Library/Fonts/SFNSMono.ttf"};
#else
inline constexpr std::array<std::string_view, 2> kCliFontCandidates = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
#endif

class CliFont {
 public:
  virtual ~CliFont() = default;

  // The width and height of the ink of `text` (UTF-8); 0 x 0 for text without ink.
  [[nodiscard]] cv::Size measure(const std::string& text) const;

  // Draws `text` on an 8-bit, 3-channel image with its ink's top-left corner at `top_left`.
  void draw(cv::Mat& image, const std::string& text, cv::Point top_left, cv::Scalar color) const;

  // Whether this is a TrueType font (rather than the built-in fallback).
  [[nodiscard]] virtual bool is_truetype() const = 0;

 protected:
  // Draws `text` with the left end of its baseline at `baseline_origin`.
  virtual void render(cv::Mat& image, const std::string& text, cv::Point baseline_origin,
                      cv::Scalar color) const = 0;
  [[nodiscard]] virtual int pixel_size() const = 0;

 private:
  // Where the ink lies relative to the baseline origin.
  [[nodiscard]] cv::Rect ink_box(const std::string& text) const;
};

// The label font at `font_size` pixels: the first candidate file that loads as a TrueType
// font, else the built-in font. Never throws for missing or unusable files.
[[nodiscard]] std::unique_ptr<CliFont> get_cli_font(int font_size = 16);

// As get_cli_font, from the given candidate files (for tests).
[[nodiscard]] std::unique_ptr<CliFont> load_cli_font(const std::vector<std::string>& candidates,
                                                     int font_size);

}  // namespace tavrin::cli
