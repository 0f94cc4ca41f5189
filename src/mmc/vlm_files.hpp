// The two files of the local vision-language model (language-model weights and vision
// projector, GGUF): looked up in the per-user model directory and an optional developer
// directory, downloaded when missing from the model hub, a hub mirror, a hub endpoint the
// caller names and a download base, checked (present, not empty, SHA-256 when one is given)
// and removed on request. Every download is HTTPS only, sends no token and is put in place
// only once it passed the check.
//
//   VLMModelFiles files = tavrin::mmc::ensure_models();        // may download
//   RemovalReport report = tavrin::mmc::remove_models();
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mmc/path_removal.hpp"

namespace tavrin::mmc {

inline constexpr const char* LLM_FILE = "Qwen3VL-2B-Instruct-Q4_K_M.gguf";
inline constexpr const char* MMPROJ_FILE = "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf";
inline constexpr const char* HF_REPO = "Qwen/Qwen3-VL-2B-Instruct-GGUF";
inline constexpr const char* HF_REV = "main";
inline constexpr const char* PUBLIC_HUB = "https://huggingface.co";

// Where the files are looked for and fetched from.
struct VlmSources {
  std::filesystem::path model_dir;  // the per-user model directory
  std::filesystem::path dev_dir;    // the developer directory; empty: none
  std::string hub_endpoint;         // the model hub's own endpoint
  std::string mirror;               // origin of a hub mirror; empty: not tried
  std::string download_base;        // a file name is appended; empty: not tried
};

// The sources of this process, read once at first use: "~/.tavrin/models/vlm" (the user's
// home, whatever TAVRIN_ANPR_HOME says), TAVRIN_VLM_DIR, HF_ENDPOINT (else the public hub),
// TAVRIN_VLM_MIRROR and TAVRIN_VLM_DOWNLOAD_BASE. Thread-safe.
[[nodiscard]] const VlmSources& vlm_sources();

struct VLMModelFiles {
  std::string llm;     // path of the language-model file as resolved
  std::string mmproj;  // path of the projector file as resolved
  std::string dir;     // always the model directory
  std::string llm_file = LLM_FILE;
  std::string mmproj_file = MMPROJ_FILE;
};

void to_json(nlohmann::ordered_json& json, const VLMModelFiles& files);

// Resolves the language-model file, then the projector (no digest), and reports both. Throws
// what resolve_file throws for the first file that fails.
[[nodiscard]] VLMModelFiles ensure_models(const std::optional<std::string>& hf_endpoint = {},
                                          bool allow_download = true,
                                          const VlmSources& sources = vlm_sources());

// Measures and removes the model directory. Never throws for file-system errors.
[[nodiscard]] RemovalReport remove_models(const VlmSources& sources = vlm_sources());

// A usable path for the file `name`: the model directory's copy, else the developer
// directory's (used where it lies), else a download into the model directory from the hub's
// own endpoint, the mirror, `endpoint` (when given and not empty) and the download base, in
// this order; the first copy that passes file_ok wins. Throws FileNotFoundError
// "<name> not found and downloads disabled" without allow_download (nothing created),
// OSError when the model directory cannot be created, RuntimeError
// "could not obtain <name>; place it in <model dir>" when every source failed.
[[nodiscard]] std::string resolve_file(const std::string& name,
                                       const std::optional<std::string>& sha256,
                                       const std::optional<std::string>& endpoint,
                                       bool allow_download,
                                       const VlmSources& sources = vlm_sources());

// Present, not empty, and (when `sha256` is given and not empty) of exactly that lower-case
// hexadecimal digest. Never throws.
[[nodiscard]] bool file_ok(const std::filesystem::path& path,
                           const std::optional<std::string>& sha256);

}  // namespace tavrin::mmc
