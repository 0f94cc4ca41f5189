// tavrin-ort-probe --lib <build folder>: loads <build folder>/libonnxruntime.so and prints
// "VERSION:<version>" and "PROVIDERS_JSON:[...]" (the providers that work here). Exit 1
// with the reason on standard error when the build does not load.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/onnx_runtime.hpp"
#include "runtime/runtime_builds.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--lib") {
    std::cerr << "usage: tavrin-ort-probe --lib <build folder>\n";
    return 2;
  }
  try {
    namespace ort = tavrin::onnxruntime;
    ort::set_library_path(std::filesystem::path(argv[2]) / ort::kCoreLibraryName);
    const auto version = ort::runtime_version();
    if (version.empty()) throw std::runtime_error("the runtime reports no version");
    std::cout << "VERSION:" << version << "\n";
    std::cout << "PROVIDERS_JSON:" << nlohmann::json(ort::available_providers()).dump() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
