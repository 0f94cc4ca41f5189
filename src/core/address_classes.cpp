/*
 * Classes an address by testing it against tables of network blocks. Each table is built on first
 * use as a local static and then only read, so callers share it without locking.
 * is_internal_address is the union of four class tests; is_public_unicast first unpacks an IPv4
 * address carried inside an IPv6 one, then requires that the result lie outside those classes and
 * outside a few further blocks.
 */
#include "core/address_classes.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin {
namespace {

struct Block {
  IpAddress network;
  int prefix_bits;
};

std::vector<Block> blocks(std::initializer_list<std::pair<std::string_view, int>> list) {
  std::vector<Block> result;
  // The parse result is used unchecked, so every text in the tables must be a valid address.
  for (const auto& [text, bits] : list) result.push_back({*IpAddress::parse(text), bits});
  return result;
}

bool in_any(const IpAddress& address, std::span<const Block> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Block& block) { return address.in(block.network, block.prefix_bits); });
}

// IANA's special-purpose blocks that are not globally reachable, less the reachable
// exceptions inside them.
const std::vector<Block>& private_v4() {
  // Initialised once, even when threads race for the first call; the returned reference stays good
  // from then on.
  static const auto list = blocks({{"0.0.0.0", 8}, {"10.0.0.0", 8}, {"127.0.0.0", 8},
                                   {"169.254.0.0", 16}, {"172.16.0.0", 12}, {"192.0.0.0", 24},
                                   {"192.0.0.170", 31}, {"192.0.2.0", 24}, {"192.168.0.0", 16},
                                   {"198.18.0.0", 15}, {"198.51.100.0", 24}, {"203.0.113.0", 24},
                                   {"240.0.0.0", 4}, {"255.255.255.255", 32}});
  return list;
}
const std::vector<Block>& private_v4_exceptions() {
  static const auto list = blocks({{"192.0.0.9", 32}, {"192.0.0.10", 32}});
  return list;
}
const std::vector<Block>& private_v6() {
  static const auto list =
      blocks({{"::1", 128}, {"::", 128}, {"::ffff:0:0", 96}, {"64:ff9b:1::", 48}, {"100::", 64},
              {"2001::", 23}, {"2001:db8::", 32}, {"2002::", 16}, {"fc00::", 7}, {"fe80::", 10}});
  return list;
}
const std::vector<Block>& private_v6_exceptions() {
  // All of these lie inside the 2001::/23 entry of the private table.
  static const auto list = blocks({{"2001:1::1", 128}, {"2001:1::2", 128}, {"2001:3::", 32},
                                   {"2001:4:112::", 48}, {"2001:20::", 28}, {"2001:30::", 28}});
  return list;
}
// The IETF's reserved IPv6 blocks.
const std::vector<Block>& reserved_v6() {
  // What the list leaves out matters: 2000::/3, fc00::/7 and everything from fe80:: upward are not
  // reserved.
  static const auto list =
      blocks({{"::", 8}, {"100::", 8}, {"200::", 7}, {"400::", 6}, {"800::", 5}, {"1000::", 4},
              {"4000::", 3}, {"6000::", 3}, {"8000::", 3}, {"a000::", 3}, {"c000::", 3},
              {"e000::", 4}, {"f000::", 5}, {"f800::", 6}, {"fe00::", 9}});
  return list;
}

// As in blocks, the network must be a valid literal, since the parse result is not checked.
bool in_block(const IpAddress& address, std::string_view network, int bits) {
  return address.in(*IpAddress::parse(network), bits);
}

bool is_private(const IpAddress& address) {
  if (address.family() == IpAddress::Family::v4) {
    return in_any(address, private_v4()) && !in_any(address, private_v4_exceptions());
  }
  if (in_block(address, "::ffff:0:0", 96)) return is_private(*address.embedded_ipv4());
  return in_any(address, private_v6()) && !in_any(address, private_v6_exceptions());
}

bool is_loopback(const IpAddress& address) {
  return address.family() == IpAddress::Family::v4 ? in_block(address, "127.0.0.0", 8)
                                                    : in_block(address, "::1", 128);
}

bool is_reserved(const IpAddress& address) {
  return address.family() == IpAddress::Family::v4 ? in_block(address, "240.0.0.0", 4)
                                                    : in_any(address, reserved_v6());
}

bool is_link_local(const IpAddress& address) {
  return address.family() == IpAddress::Family::v4 ? in_block(address, "169.254.0.0", 16)
                                                    : in_block(address, "fe80::", 10);
}

}  // namespace

bool is_internal_address(const IpAddress& address) {
  // The classes overlap. For IPv4 the private table already contains the other three, as it does
  // IPv6 loopback and link-local; what the union adds is reserved IPv6 space such as 4000::/3.
  return is_private(address) || is_loopback(address) || is_reserved(address) ||
         is_link_local(address);
}

bool is_public_unicast(const IpAddress& address) {
  if (const auto inner = address.embedded_ipv4()) return is_public_unicast(*inner);
  if (address.family() == IpAddress::Family::v4) {
    // Shared address space and multicast are in none of the internal classes, so they need tests
    // of their own.
    return !is_internal_address(address) && !in_block(address, "100.64.0.0", 10) &&
           !in_block(address, "224.0.0.0", 4);
  }
  // Both tests are needed: 2001:db8::1 is inside 2000::/3 yet private, and multicast ff02::1 is
  // not internal but falls outside the block.
  return in_block(address, "2000::", 3) && !is_internal_address(address);
}

}  // namespace tavrin
