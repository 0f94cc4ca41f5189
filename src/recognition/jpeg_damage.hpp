// Whether a JPEG stream is damaged. The JPEG library decodes a cut-off or corrupt stream as
// far as it can and fills the rest in, with only a warning; the decoder in use drops that
// warning, so this reads the stream once more with the library itself and listens for it.
#pragma once

#include <span>

namespace tavrin {

// True when decoding the stream meets damaged data: its end cut off, corrupt entropy
// data, markers out of place or an inconsistent progression. Stray bytes before the end
// marker, which many cameras write, do not count. The pass decodes at 1/8 scale, so it
// costs about the entropy decoding of the stream.
[[nodiscard]] bool jpeg_data_damaged(std::span<const unsigned char> jpeg);

}  // namespace tavrin
