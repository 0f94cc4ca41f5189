// How the server classes an IP address before it fetches from it: the internal classes of
// a literal address in an image URL (private, loopback, reserved, link-local, with the
// membership of Python's standard address library), and the stricter rule for every
// address actually connected to (globally reachable unicast only).
//
//   is_internal_address(*IpAddress::parse("10.1.2.3"));   // true
//   is_public_unicast(*IpAddress::parse("100.64.0.1"));   // false: shared address space
#pragma once

#include "core/ip_address.hpp"

namespace tavrin {

// Private (the special-purpose blocks that are not globally reachable; an IPv4-mapped IPv6
// address as its IPv4 address), loopback, reserved or link-local. Multicast is none of these.
[[nodiscard]] bool is_internal_address(const IpAddress& address);

// Globally reachable unicast: not internal, not shared address space (100.64.0.0/10), not
// multicast, and for IPv6 inside the global unicast block 2000::/3. An IPv4 address carried
// inside an IPv6 one (mapped, compatible, NAT64) is judged as that IPv4 address.
[[nodiscard]] bool is_public_unicast(const IpAddress& address);

}  // namespace tavrin
