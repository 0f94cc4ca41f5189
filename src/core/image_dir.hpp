// The folder of the program or shared library that this code is linked into, so that data
// shipped beside it (models, page templates) is found without settings wherever the build
// tree or an installation lies.
#pragma once

#include <filesystem>

namespace tavrin {

// The canonical folder of the image holding tavrin_core; the running program's folder when
// the loader cannot tell, "." when neither is known.
[[nodiscard]] std::filesystem::path own_image_dir();

}  // namespace tavrin
