#pragma once
// The hosts an image saved from a page may not be fetched from: this machine and every address
// that is not global unicast. A page must not use the user's own program to reach services
// that only trust requests from inside (this machine, its networks, its provider's).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace browser {

// An IPv4 or IPv6 address as 16 bytes, an IPv4 address written as IPv6 (::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;

// Whether `host` is outside global unicast: "localhost" in any letter case; an IPv4 address of
// the special-purpose ranges (this network 0.0.0.0/8, private 10/8, 172.16/12 and 192.168/16,
// shared 100.64/10, loopback 127/8, link-local 169.254/16, protocol assignments 192.0.0/24,
// documentation, the old 6to4 relays 192.88.99/24, benchmarking 198.18/15, multicast 224/4,
// reserved 240/4 and the broadcast address); an IPv6 address outside 2000::/3 (unspecified,
// loopback, unique-local, link-local, site-local, multicast, discard, reserved) or, inside it,
// in the protocol assignments 2001::/23, documentation 2001:db8::/32 or 3fff::/20. An IPv6 form
// that carries an IPv4 address (mapped ::ffff:0:0/96, translated 64:ff9b::/96, 6to4 2002::/16,
// and both addresses of Teredo 2001::/32) is judged as that IPv4 address; the local-use
// translation prefix 64:ff9b:1::/48 is refused whole. `host` is a URL's host without the
// brackets of an IPv6 address, or the numeric address a connection is about to reach. Any
// other name is allowed here: what it resolves to is judged when connecting.
bool is_special_purpose_host(std::string_view host);

// Whether `host` is a numeric address among `own`, or an IPv6 form that carries one of its IPv4
// addresses (as above). Names are never.
bool is_one_of(std::string_view host, std::span<const IpAddress> own);

// The addresses assigned now to this machine's interfaces, up or down; empty when the system
// does not say.
std::vector<IpAddress> this_machines_addresses();

// is_special_purpose_host, or an address of this machine (asked anew at each call, so that an
// address gained since counts).
bool is_refused_host(std::string_view host);

}  // namespace browser
