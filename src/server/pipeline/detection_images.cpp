/*
 * Encodes a decoded picture as JPEG and keeps the resulting files in step with a record of their
 * names. The encoding can start early on two threads; their futures are then handed to the saving
 * step, which collects the bytes or encodes on the spot where a future is empty. Saving fills the
 * record as it goes, so after a failure the caller still gets the names recorded so far. The same
 * record is what the removal step needs to find the files again. The geometry of crops and
 * thumbnails is worked out in pure functions that touch neither the disk nor the shared state.
 */
#include "server/pipeline/detection_images.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

#include "codecs/image_codecs.hpp"
#include "core/errors.hpp"
#include "server/state/add_log.hpp"
#include "server/state/server_state.hpp"

namespace tavrin::server {
namespace {

constexpr int kPictureQuality = 80;  // the whole picture and its thumbnail
constexpr int kCropQuality = 85;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads errno, so it must be called straight after the failing C call, before anything else can
// change it.
[[noreturn]] void throw_file_error(const std::filesystem::path& path) {
  throw OSError(std::string(std::strerror(errno)) + ": '" + path.string() + "'");
}

// An empty picture is turned into empty bytes without calling the encoder, so it and an encoder
// that returns nothing end in the same exception.
std::vector<unsigned char> encode_jpeg(const cv::Mat& picture, int quality) {
  std::vector<unsigned char> bytes = picture.empty() ? std::vector<unsigned char>{}
                                                     : codecs::encode_picture(".jpg", picture, quality);
  if (bytes.empty()) throw RuntimeError("cannot encode an empty picture");
  return bytes;
}

std::vector<unsigned char> encode_full(const cv::Mat& bgr) {
  return encode_jpeg(bgr, kPictureQuality);
}

std::vector<unsigned char> encode_thumbnail(const cv::Mat& bgr) {
  return encode_jpeg(detail::make_thumbnail(bgr), kPictureQuality);
}

// The bytes encoded ahead, or encoded now.
std::vector<unsigned char> take_or_encode(std::future<std::vector<unsigned char>>& ahead,
                                          std::vector<unsigned char> (*encode)(const cv::Mat&),
                                          const cv::Mat& bgr) {
  // get() waits for the thread and rethrows whatever the encoding threw. It also leaves the future
  // empty, so the bytes can be taken once.
  return ahead.valid() ? ahead.get() : encode(bgr);
}

void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  // "wb" truncates, so a file left under the same id is replaced. The guard closes the file when a
  // failed write throws.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw_file_error(path);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw_file_error(path);
  }
  // Closed by hand because buffered bytes may reach the disk only now, and a full disk would
  // otherwise go unnoticed. release() comes first so that the guard does not close the file a
  // second time.
  if (std::fclose(file.release()) != 0) throw_file_error(path);
}

// The nearer whole number to `number` by `error` (the lower one on a tie), at least 1.
template <typename Error>
int nearer_whole(double number, Error error) {
  const double lower = std::floor(number);
  const double upper = std::ceil(number);
  return std::max(static_cast<int>(error(upper) < error(lower) ? upper : lower), 1);
}

// Each name is recorded after its file is written and closed, so the record never names a picture
// or thumbnail that failed to open or write.
void write_images(const cv::Mat& bgr, const std::vector<std::array<int, 4>>& bboxes,
                  const std::filesystem::path& dir, const std::string& id, PictureEncodings& ahead,
                  SavedImages& saved) {
  const std::string full = id + "_full.jpg";
  write_file(dir / full, take_or_encode(ahead.full, encode_full, bgr));
  saved.full = full;

  const std::string thumbnail = id + "_thumb.jpg";
  write_file(dir / thumbnail, take_or_encode(ahead.thumbnail, encode_thumbnail, bgr));
  saved.thumbnail = thumbnail;

  std::vector<std::string> crops;
  for (std::size_t i = 0; i < bboxes.size(); ++i) {
    // Padding and clamping come before the empty test, so a box partly outside the picture still
    // gives a crop, while one wholly beyond the padding's reach is refused.
    const cv::Rect area = detail::crop_rectangle(bboxes[i], bgr.size());
    const std::string name = id + "_crop_" + std::to_string(i) + ".jpg";
    if (area.empty()) throw ValueError("the box of plate " + std::to_string(i) + " is empty");
    // bgr(area) is a view into the picture's own pixels, not a copy.
    write_file(dir / name, encode_jpeg(bgr(area), kCropQuality));
    crops.push_back(name);
  }
  // With no plates this stores an empty list, which is different from the unset list of a picture
  // that was not saved.
  saved.crops = std::move(crops);
}

}  // namespace

namespace detail {

// The fraction is cut off: the box 595, 625, 816, 677 is 221 by 52, so the margin is 22.1, taken
// as 22. Boxes under 10 pixels on both sides get none.
int crop_padding(const std::array<int, 4>& box) {
  return static_cast<int>(std::max(box[2] - box[0], box[3] - box[1]) * 0.1);
}

// With the margin of 22, the box 595, 625, 816, 677 becomes left 573, top 603, right 838, bottom
// 699 in a large enough picture, a crop of 265 by 96.
cv::Rect crop_rectangle(const std::array<int, 4>& box, cv::Size size) {
  const int pad = crop_padding(box);
  const int left = std::max(0, box[0] - pad);
  const int top = std::max(0, box[1] - pad);
  const int right = std::min(size.width, box[2] + pad);
  const int bottom = std::min(size.height, box[3] + pad);
  // A box beyond an edge would give a negative side here; zero makes area.empty() catch it.
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// The longer side becomes `bound` and the other follows from the aspect ratio. For 1000x333 and
// 480 the ratio is 3.003 and the height 159.84; 160 gives a ratio of 3.0 and 159 gives 3.019, so
// the result is 480x160.
cv::Size thumbnail_size(cv::Size size, int bound) {
  if (bound >= size.width && bound >= size.height) return size;
  const double aspect = static_cast<double>(size.width) / size.height;
  const double side = bound;
  // The bounding square has ratio 1, so this branch takes square and upright pictures: 1080x1920
  // becomes 270x480.
  if (side / side >= aspect) {
    return {nearer_whole(side * aspect, [&](double n) { return std::abs(aspect - n / side); }),
            bound};
  }
  // A very wide picture can bring the lower candidate to 0, where side / n would divide by zero.
  // For 1000x1 the height is 0.48; the error of 0 counts as none, 0 wins, and nearer_whole raises
  // it to 1.
  return {bound, nearer_whole(side / aspect, [&](double n) {
            return n == 0 ? 0.0 : std::abs(aspect - side / n);
          })};
}

cv::Mat make_thumbnail(const cv::Mat& bgr, int bound) {
  const cv::Size target = thumbnail_size(bgr.size(), bound);
  if (target == bgr.size()) return bgr;
  // A large picture is first shrunk by a whole factor with box averaging, while it stays at
  // least twice the thumbnail's size, so that the Lanczos step never skips pixels.
  const int factor_x = std::max(1, static_cast<int>(bgr.cols / (2.0 * target.width)));
  // For 4000x3000 the target is 480x360 and both factors are 4 (4.17 cut off), giving 1000x750 for
  // the Lanczos step, still at least 960x720.
  const int factor_y = std::max(1, static_cast<int>(bgr.rows / (2.0 * target.height)));
  cv::Mat source = bgr;
  if (factor_x > 1 || factor_y > 1) {
    // The sizes round up, so leftover columns and rows count too. The new size differs from the
    // old, so resize allocates fresh pixels for `source` and leaves those of `bgr` untouched,
    // which other threads may be reading.
    cv::resize(bgr, source,
               {(bgr.cols + factor_x - 1) / factor_x, (bgr.rows + factor_y - 1) / factor_y}, 0, 0,
               cv::INTER_AREA);
  }
  cv::Mat thumbnail;
  cv::resize(source, thumbnail, target, 0, 0, cv::INTER_LANCZOS4);
  return thumbnail;
}

}  // namespace detail

// The async policy is forced because the default one may defer the work until get(), and nothing
// would then run ahead. Each task holds its own cv::Mat header, which keeps the pixels alive.
PictureEncodings encode_pictures_ahead(const cv::Mat& bgr) {
  return {std::async(std::launch::async, encode_full, bgr),
          std::async(std::launch::async, encode_thumbnail, bgr)};
}

// `ahead` is taken by value, so futures left unused by an early return or a failure are dropped
// with it, and that waits for their threads.
SavedImages save_detection_images(const cv::Mat& bgr, const std::vector<std::array<int, 4>>& bboxes,
                                  std::optional<std::int64_t> detection_id,
                                  PictureEncodings ahead) {
  // Declared outside the try block so that the names recorded before an exception survive it.
  SavedImages saved;
  const auto results_dir = state().results_dir.get();
  if (!results_dir || !detection_id || *detection_id == 0) return saved;
  try {
    const std::filesystem::path dir = *results_dir / "images";
    // An existing folder is no error here, but a missing results directory is, since its parents
    // are not created.
    std::filesystem::create_directory(dir);
    write_images(bgr, bboxes, dir, std::to_string(*detection_id), ahead, saved);
  } catch (const std::exception& error) {
    add_log(std::string("Image save error: ") + error.what(), "warning");
  }
  return saved;
}

void remove_detection_images(const SavedImages& saved) noexcept {
  try {
    const auto results_dir = state().results_dir.get();
    if (!results_dir) return;
    const std::filesystem::path dir = *results_dir / "images";
    std::vector<std::string> names = saved.crops.value_or(std::vector<std::string>{});
    if (saved.full) names.push_back(*saved.full);
    if (saved.thumbnail) names.push_back(*saved.thumbnail);
    for (const auto& name : names) {
      // With an error code, remove() does not throw for a file it cannot delete, so the remaining
      // names still get their turn.
      std::error_code ignored;
      std::filesystem::remove(dir / name, ignored);
    }
  } catch (...) {  // no memory for the names: the files stay, unreferenced
  }
}

}  // namespace tavrin::server
