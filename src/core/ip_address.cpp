/*
 * Converts addresses between text, socket structures and one common form, a family plus sixteen
 * bytes in network order. The parsers try the strict dotted form before IPv6, and prefix matching
 * works on the stored bytes, which is also how an IPv4 address inside an IPv6 one is recognised.
 */
#include "core/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tavrin {
namespace {

// Four decimal parts of at most three digits, no leading zeros, each at most 255.
std::optional<std::array<std::uint8_t, 4>> parse_dotted_decimal(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // A fourth digit is refused before it is added, so value stays at 999 or less and cannot
      // overflow.
      if (digits == 3) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // "0" passes but "01" does not: a leading zero is refused because some readers take it for
    // octal.
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> bytes) {
  // The twelve unused bytes stay zero, so the defaulted comparison of all sixteen works for IPv4
  // too.
  std::array<std::uint8_t, 16> all{};
  std::copy(bytes.begin(), bytes.end(), all.begin());
  return {Family::v4, all};
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) { return {Family::v6, bytes}; }

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (const auto bytes = parse_dotted_decimal(text)) return v4(*bytes);
  if (text.find(':') == std::string_view::npos || text.size() > INET6_ADDRSTRLEN) {
    return std::nullopt;
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string terminated(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
  return v6(bytes);
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr& address, std::size_t length) {
  // The length is tested before the copy so that no byte past the caller's structure is read;
  // copying also avoids relying on its alignment.
  if (address.sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, &address, sizeof(in));
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return v4(bytes);
  }
  if (address.sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address, sizeof(in6));
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return v6(bytes);
  }
  return std::nullopt;
}

// prefix_bits must lie between 0 and the family's width, 32 or 128. For 12 bits one whole byte is
// compared, then the top 4 bits of the next under mask 0xf0. A multiple of 8 returns before the
// masked step, so 128 never indexes past the array.
bool IpAddress::in(const IpAddress& network, int prefix_bits) const {
  if (family_ != network.family_) return false;
  const int whole = prefix_bits / 8;
  if (!std::equal(bytes_.begin(), bytes_.begin() + whole, network.bytes_.begin())) return false;
  const int rest = prefix_bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (bytes_[whole] & mask) == (network.bytes_[whole] & mask);
}

std::optional<IpAddress> IpAddress::embedded_ipv4() const {
  if (family_ != Family::v6) return std::nullopt;
  static const IpAddress kMapped = *parse("::ffff:0:0");
  static const IpAddress kCompatible = *parse("::");
  static const IpAddress kNat64 = *parse("64:ff9b::");
  // The /127 exclusion takes out just :: and ::1, which share the all-zero prefix but stand for
  // themselves; ::2 still yields 0.0.0.2.
  const bool carries = in(kMapped, 96) || in(kNat64, 96) ||
                       (in(kCompatible, 96) && !in(kCompatible, 127));
  if (!carries) return std::nullopt;
  // In all three forms the IPv4 address is the last 32 bits: 64:ff9b::c000:201 gives 192.0.2.1.
  return v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family_ == Family::v4 ? AF_INET : AF_INET6, bytes_.data(), text, sizeof(text));
  return text;
}

}  // namespace tavrin
