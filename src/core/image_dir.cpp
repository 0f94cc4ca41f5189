#include "core/image_dir.hpp"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

namespace tavrin {
namespace {

std::filesystem::path running_program_dir() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(".") : program.parent_path();
}

}  // namespace

std::filesystem::path own_image_dir() {
  Dl_info info{};
  link_map* image = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&own_image_dir), &info, reinterpret_cast<void**>(&image),
              RTLD_DL_LINKMAP) == 0 ||
      image == nullptr || image->l_name == nullptr || image->l_name[0] == '\0') {
    // The program itself: the loader knows it only by the name it was started with (a bare
    // "tv-anpr" found through PATH says nothing about its folder), the kernel by its path.
    return running_program_dir();
  }
  std::error_code ec;
  const auto library = std::filesystem::canonical(image->l_name, ec);
  return ec ? running_program_dir() : library.parent_path();
}

}  // namespace tavrin
