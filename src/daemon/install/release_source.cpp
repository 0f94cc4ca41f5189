#include "daemon/install/release_source.hpp"

#include <cctype>
#include <charconv>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

#include "core/http_client.hpp"
#include "core/sha256.hpp"

namespace tavrin::daemon {
namespace {

constexpr std::size_t kMaxSumsBytes = 1 << 20;
// Must match the whole name; the first group is the version, which starts with a digit. A slash
// cannot match, so a listed name cannot point into another folder when it is joined to the source
// or the scratch path.
const std::regex kArchiveName(R"(tavrin-anpr-([0-9][0-9A-Za-z.+-]*)-Linux\.tar\.gz)");

bool is_https(const std::string& source) { return source.starts_with("https://"); }

std::string joined(const std::string& base, const std::string& name) {
  return base.ends_with('/') ? base + name : base + "/" + name;
}

std::string read_sums(const std::string& source) {
  if (is_https(source)) {
    http::ClientRequest request;
    request.url = joined(source, "SHA256SUMS");
    request.follow_redirects = true;
    request.total_timeout = std::chrono::minutes(2);
    request.max_body_bytes = kMaxSumsBytes;
    const http::ClientResponse answer = http::perform(request);
    if (answer.status != 200) {
      throw ReleaseError("SHA256SUMS: HTTP status " + std::to_string(answer.status));
    }
    return answer.body;
  }
  std::ifstream file(std::filesystem::path(source) / "SHA256SUMS", std::ios::binary);
  if (!file) throw ReleaseError("cannot read " + (std::filesystem::path(source) / "SHA256SUMS").string());
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool is_hex_digest(std::string_view text) {
  // SHA-256 has 256 bits, at four bits per hex digit.
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// Compares the dot-separated parts from the left, and the first difference decides. Two whole
// numbers compare by value, so 4.10.0 is newer than 4.9.0; otherwise the parts compare as text. A
// version that runs out of parts supplies empty ones, which makes 4.0 older than 4.0.0.
int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const std::string_view part_a = a.substr(0, a.find('.'));
    const std::string_view part_b = b.substr(0, b.find('.'));
    unsigned long long number_a = 0;
    unsigned long long number_b = 0;
    const auto parsed_a = std::from_chars(part_a.data(), part_a.data() + part_a.size(), number_a);
    const auto parsed_b = std::from_chars(part_b.data(), part_b.data() + part_b.size(), number_b);
    // from_chars stops at the first character that is no digit, so a part is a whole number only
    // when parsing reached its end.
    const bool numeric = !part_a.empty() && !part_b.empty() &&
                         parsed_a.ptr == part_a.data() + part_a.size() &&
                         parsed_b.ptr == part_b.data() + part_b.size();
    if (numeric && number_a != number_b) return number_a < number_b ? -1 : 1;
    if (!numeric && part_a != part_b) return part_a < part_b ? -1 : 1;
    // The extra 1 drops the dot; the minimum covers the last part, which has no dot after it.
    a.remove_prefix(std::min(a.size(), part_a.size() + 1));
    b.remove_prefix(std::min(b.size(), part_b.size() + 1));
  }
  return 0;
}

std::vector<Release> list_releases(const std::string& source) {
  std::vector<Release> releases;
  std::istringstream lines;
  try {
    lines.str(read_sums(source));
  } catch (const http::TransferError& error) {
    throw ReleaseError(std::string("SHA256SUMS: ") + error.what());
  }
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string digest;
    std::string name;
    // Skipping instead of failing lets the sums file hold blank lines and, by the name test below,
    // files other than release archives.
    if (!(fields >> digest >> name) || !is_hex_digest(digest)) continue;
    if (name.starts_with('*')) name.erase(0, 1);  // sha256sum's binary mark
    std::smatch match;
    if (!std::regex_match(name, match, kArchiveName)) continue;
    // is_hex_digest accepts capitals too, so the digests are brought to one case.
    for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    releases.push_back({match[1].str(), name, digest});
  }
  return releases;
}

std::optional<Release> newest_release(const std::vector<Release>& releases) {
  std::optional<Release> newest;
  for (const Release& release : releases) {
    // Strictly greater, so the first listed of two equal versions stays; an empty list gives
    // nothing.
    if (!newest || compare_versions(release.version, newest->version) > 0) newest = release;
  }
  return newest;
}

void fetch_release(const std::string& source, const Release& release,
                   const std::filesystem::path& target) {
  // Serves both kinds of source: the download is handed this test, the folder copy is checked with
  // it afterwards.
  const auto matches = [&](const std::filesystem::path& file) {
    return digests_equal(sha256_file_hex(file), release.sha256);
  };
  if (is_https(source)) {
    http::ClientRequest request;
    request.url = joined(source, release.file_name);
    request.follow_redirects = true;
    request.stall_timeout = std::chrono::seconds(60);
    try {
      const http::CheckedDownload done = http::download_checked(request, target, matches);
      // Looked at before `replaced`, so that an error answer is reported by its status and not as
      // a digest mismatch.
      if (done.response.status != 200) {
        throw ReleaseError(release.file_name + ": HTTP status " + std::to_string(done.response.status));
      }
      if (!done.replaced) throw ReleaseError(release.file_name + ": SHA-256 does not match SHA256SUMS");
    } catch (const http::TransferError& error) {
      throw ReleaseError(release.file_name + ": " + error.what());
    }
    return;
  }
  std::error_code error;
  std::filesystem::copy_file(std::filesystem::path(source) / release.file_name, target,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw ReleaseError(release.file_name + ": " + error.message());
  if (!matches(target)) {
    // The copy is already at `target` when it is checked, so a wrong one is deleted. Passing
    // `error` keeps a failed removal from throwing in place of the mismatch.
    std::filesystem::remove(target, error);
    throw ReleaseError(release.file_name + ": SHA-256 does not match SHA256SUMS");
  }
}

}  // namespace tavrin::daemon
