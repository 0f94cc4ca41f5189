/*
 * Reaches OpenCV's image codecs through dlopen instead of linking to them, so the library is
 * loaded on first use. Each wrapper gets the shared function table, checks its own pointer and
 * turns a missing function or a cv::Exception into an empty or false result. Callers therefore
 * cannot tell a missing library from a picture that does not decode.
 */
#include "codecs/opencv_codecs.hpp"

#include <dlfcn.h>

#include <opencv2/core.hpp>

namespace tavrin::codecs {
namespace {

// cv::imdecode(InputArray, int), cv::imencode(const String&, InputArray,
// std::vector<uchar>&, const std::vector<int>&) and cv::haveImageWriter(const String&) by
// their C++ names, as the library exports
// them; a test checks them against the functions themselves.
constexpr const char* kDecodeSymbol = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* kEncodeSymbol =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6"
    "vectorIhSaIhEERKSB_IiSaIiEE";
constexpr const char* kCanWriteSymbol =
    "_ZN2cv15haveImageWriterERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr int kReadColorIgnoringOrientation = 1 | 128;  // IMREAD_COLOR | IMREAD_IGNORE_ORIENTATION

using DecodeFunction = cv::Mat (*)(const cv::_InputArray&, int);
using EncodeFunction = bool (*)(const std::string&, const cv::_InputArray&,
                                std::vector<unsigned char>&, const std::vector<int>&);
using CanWriteFunction = bool (*)(const std::string&);

// A null member means that the library did not load or lacks that symbol; each is checked
// separately, as one may be missing while others work.
struct CodecLibrary {
  DecodeFunction decode = nullptr;
  EncodeFunction encode = nullptr;
  CanWriteFunction can_write = nullptr;
};

// Loaded once for the life of the process (never unloaded: OpenCV keeps codec state).
const CodecLibrary& codec_library() {
  // The static is initialised once even when threads race for it. A failed load is remembered as
  // well and not tried again in this process.
  static const CodecLibrary library = [] {
    CodecLibrary found;
    // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    void* handle = ::dlopen(TAVRIN_OPENCV_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return found;
    // dlsym knows no types, so the function aliases above must match the library's signatures
    // exactly; a mismatch would compile and fail only when called.
    found.decode = reinterpret_cast<DecodeFunction>(::dlsym(handle, kDecodeSymbol));
    found.encode = reinterpret_cast<EncodeFunction>(::dlsym(handle, kEncodeSymbol));
    found.can_write = reinterpret_cast<CanWriteFunction>(::dlsym(handle, kCanWriteSymbol));
    return found;
  }();
  return library;
}

}  // namespace

cv::Mat opencv_decode(std::span<const unsigned char> bytes) {
  const CodecLibrary& library = codec_library();
  if (library.decode == nullptr || bytes.empty()) return {};
  try {
    // A one-row view of the caller's bytes, without a copy, needed only during the call. The cast
    // is there because the constructor takes a non-const pointer.
    const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                          const_cast<unsigned char*>(bytes.data()));
    return library.decode(encoded, kReadColorIgnoringOrientation);
  } catch (const cv::Exception&) {
    return {};
  }
}

std::vector<unsigned char> opencv_encode(const std::string& extension, const cv::Mat& picture,
                                         const std::vector<int>& params) {
  const CodecLibrary& library = codec_library();
  std::vector<unsigned char> bytes;
  if (library.encode == nullptr) return bytes;
  try {
    // Cleared on refusal and on an exception, so a partly written buffer is not taken for a
    // picture.
    if (!library.encode(extension, picture, bytes, params)) bytes.clear();
  } catch (const cv::Exception&) {
    bytes.clear();
  }
  return bytes;
}

bool opencv_can_write(const std::string& file_name) {
  const CodecLibrary& library = codec_library();
  if (library.can_write == nullptr) return false;
  try {
    return library.can_write(file_name);
  } catch (const cv::Exception&) {
    return false;
  }
}

// These three trigger the load as well, and give null when the function was not found.
void* opencv_decode_function() { return reinterpret_cast<void*>(codec_library().decode); }
void* opencv_encode_function() { return reinterpret_cast<void*>(codec_library().encode); }
void* opencv_can_write_function() { return reinterpret_cast<void*>(codec_library().can_write); }

}  // namespace tavrin::codecs
