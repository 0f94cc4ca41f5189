// The picture size an image file declares in its header, read without decoding anything,
// for every format the image decoder (OpenCV) recognises in these bytes: BMP, Radiance HDR,
// JPEG, WebP, Sun raster, PBM/PGM/PPM, PFM, TIFF, PNG, PAM and JPEG 2000. The format is
// told by the same signatures, in the same order, as the decoder tells it.
//
//   if (const auto size = declared_image_size(bytes)) check_image_pixels(size->width, ...);
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tavrin {

struct DeclaredImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool jpeg = false;  // the bytes are a JPEG stream
};

// The declared width and height, or nothing when the bytes are none of the formats above
// or their header is cut off or unreadable. OpenEXR and DICOM files, which the decoder may
// also know, give nothing: their headers are not read here, so they are not decoded.
[[nodiscard]] std::optional<DeclaredImageSize> declared_image_size(
    std::span<const unsigned char> bytes);

}  // namespace tavrin
