#include "core/image_dir.hpp"

#include <dlfcn.h>

#include <system_error>

namespace tavrin {

std::filesystem::path own_image_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_image_dir), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    const auto image = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return image.parent_path();
  }
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : program.parent_path();
}

}  // namespace tavrin
