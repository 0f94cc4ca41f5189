// An IPv4 or IPv6 address as a value: parsed from its literal text, written back, compared.
//
//   std::optional<IpAddress> a = IpAddress::parse("::ffff:127.0.0.1");
//   a->embedded_ipv4()->to_string();   // "127.0.0.1"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace tavrin {

class IpAddress {
 public:
  enum class Family { v4, v6 };

  static IpAddress v4(std::array<std::uint8_t, 4> bytes);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

  // An IPv4 address in four-part dotted-decimal form (no leading zeros) or an IPv6 address
  // in any standard text form, without brackets or zone; none for anything else.
  [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address of `length` bytes; none otherwise.
  [[nodiscard]] static std::optional<IpAddress> from_sockaddr(const sockaddr& address,
                                                              std::size_t length);

  [[nodiscard]] Family family() const { return family_; }
  // 4 bytes for IPv4, 16 for IPv6, in network order.
  [[nodiscard]] const std::uint8_t* bytes() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return family_ == Family::v4 ? 4 : 16; }

  // Whether the first `prefix_bits` bits equal those of `network` (same family only).
  [[nodiscard]] bool in(const IpAddress& network, int prefix_bits) const;
  // The IPv4 address carried inside an IPv6 one: IPv4-mapped (::ffff:0:0/96),
  // IPv4-compatible (::/96, except :: and ::1) and the NAT64 prefix 64:ff9b::/96.
  [[nodiscard]] std::optional<IpAddress> embedded_ipv4() const;

  // "192.0.2.1", "2001:db8::1".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  IpAddress(Family family, const std::array<std::uint8_t, 16>& bytes)
      : family_(family), bytes_(bytes) {}

  Family family_;
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace tavrin
