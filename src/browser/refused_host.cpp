/*
 * Judges a host by its numeric address, apart from the name "localhost". Text is parsed into the
 * 16-byte form, with IPv4 mapped into IPv6, so both families share one comparison; the address is
 * then tested against the special-purpose ranges and against this machine's interface addresses.
 * IPv6 forms that carry IPv4 addresses are unpacked on the way, so both tests see the address
 * reached in the end. is_refused_host joins the two tests, while is_one_of searches a list its
 * caller already has.
 */
#include "browser/refused_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/text.h"

namespace browser {
namespace {

struct Range {
    std::uint32_t network;
    int prefix;
};

// The IPv4 special-purpose ranges a connection from here must not reach.
constexpr std::array<Range, 15> kSpecialV4{{
    {0x00000000, 8},   // 0.0.0.0/8, this network (0.0.0.0 reaches this machine)
    {0x0a000000, 8},   // 10.0.0.0/8, private
    {0x64400000, 10},  // 100.64.0.0/10, shared by a provider's customers
    {0x7f000000, 8},   // 127.0.0.0/8, this machine
    {0xa9fe0000, 16},  // 169.254.0.0/16, link-local
    {0xac100000, 12},  // 172.16.0.0/12, private
    {0xc0000000, 24},  // 192.0.0.0/24, protocol assignments
    {0xc0000200, 24},  // 192.0.2.0/24, documentation
    {0xc0586300, 24},  // 192.88.99.0/24, the retired 6to4 relays
    {0xc0a80000, 16},  // 192.168.0.0/16, private
    {0xc6120000, 15},  // 198.18.0.0/15, benchmarking
    {0xc6336400, 24},  // 198.51.100.0/24, documentation
    {0xcb007100, 24},  // 203.0.113.0/24, documentation
    {0xe0000000, 4},   // 224.0.0.0/4, multicast
    {0xf0000000, 4},   // 240.0.0.0/4, reserved, with the broadcast address
}};

bool is_special_v4(std::uint32_t address) {
    return std::ranges::any_of(kSpecialV4, [address](const Range& range) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
        return (address & mask) == range.network;
    });
}

// Reads four bytes in network order as one number, the form kSpecialV4 is written in. `offset` may
// be at most 12.
std::uint32_t v4_at(const IpAddress& address, std::size_t offset) {
    return std::uint32_t{address[offset]} << 24 | std::uint32_t{address[offset + 1]} << 16 |
           std::uint32_t{address[offset + 2]} << 8 | std::uint32_t{address[offset + 3]};
}

IpAddress mapped(std::uint32_t v4) {
    IpAddress address{};
    address[10] = 0xff;
    address[11] = 0xff;
    address[12] = static_cast<std::uint8_t>(v4 >> 24);
    address[13] = static_cast<std::uint8_t>(v4 >> 16);
    address[14] = static_cast<std::uint8_t>(v4 >> 8);
    address[15] = static_cast<std::uint8_t>(v4);
    return address;
}

// Whether the first `bits` bits of `address` are those of `prefix`.
bool has_prefix(const IpAddress& address, const IpAddress& prefix, int bits) {
    for (int bit = 0; bit < bits; bit += 8) {
        // The last byte may count only in part: 20 bits take 8, 8 and 4, the last under the mask
        // 0xf0. For 3 bits the mask is 0xe0, so a first byte of 0x20 to 0x3f matches 2000::/3.
        const int take = std::min(8, bits - bit);
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
        const auto index = static_cast<std::size_t>(bit / 8);
        if ((address[index] & mask) != (prefix[index] & mask)) {
            return false;
        }
    }
    return true;
}

// Bytes not written are zero, and the length of a prefix is not stored: each use passes its own
// bit count. kTeredo and kProtocolAssignments hold the same bytes and differ only in that count,
// 32 against 23.
constexpr IpAddress kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};      // ::ffff:0:0/96
constexpr IpAddress kTranslated{0x00, 0x64, 0xff, 0x9b};                      // 64:ff9b::/96
constexpr IpAddress kLocalTranslated{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};     // 64:ff9b:1::/48
constexpr IpAddress kSixToFour{0x20, 0x02};                                   // 2002::/16
constexpr IpAddress kTeredo{0x20, 0x01, 0x00, 0x00};                          // 2001::/32
constexpr IpAddress kGlobalUnicast{0x20};                                     // 2000::/3
constexpr IpAddress kProtocolAssignments{0x20, 0x01, 0x00, 0x00};             // 2001::/23
constexpr IpAddress kDocumentation{0x20, 0x01, 0x0d, 0xb8};                   // 2001:db8::/32
constexpr IpAddress kNewDocumentation{0x3f, 0xff};                            // 3fff::/20

// The IPv4 addresses an IPv6 form carries, which a connection to it reaches in the end.
struct Carried {
    std::array<std::uint32_t, 2> v4{};
    std::size_t count = 0;
};

Carried carried_v4(const IpAddress& address) {
    if (has_prefix(address, kMapped, 96) || has_prefix(address, kTranslated, 96)) {
        return {{v4_at(address, 12)}, 1};
    }
    // 2002:7f00:1:: has 7f 00 00 01 in bytes 2 to 5 and so carries 127.0.0.1.
    if (has_prefix(address, kSixToFour, 16)) {
        return {{v4_at(address, 2)}, 1};
    }
    // With f5 ff ff fe as its last four bytes, the far end is 10.0.0.1.
    if (has_prefix(address, kTeredo, 32)) {
        // The relay's address, and the far end's, which Teredo writes with every bit flipped.
        return {{v4_at(address, 4), ~v4_at(address, 12)}, 2};
    }
    return {};
}

bool is_special(const IpAddress& address) {
    const Carried carried = carried_v4(address);
    // This must come before the IPv6 rules. Mapped and translated addresses lie outside 2000::/3,
    // and Teredo lies inside 2001::/23, so those rules would refuse even ::ffff:8.8.8.8.
    if (carried.count > 0) {
        return std::any_of(carried.v4.begin(), carried.v4.begin() + static_cast<std::ptrdiff_t>(carried.count),
                           is_special_v4);
    }
    return has_prefix(address, kLocalTranslated, 48) || !has_prefix(address, kGlobalUnicast, 3) ||
           has_prefix(address, kProtocolAssignments, 23) || has_prefix(address, kDocumentation, 32) ||
           has_prefix(address, kNewDocumentation, 20);
}

bool is_among(const IpAddress& address, std::span<const IpAddress> own) {
    const auto listed = [own](const IpAddress& candidate) { return std::ranges::find(own, candidate) != own.end(); };
    if (listed(address)) {
        return true;
    }
    // IPv4 addresses in `own` stand in mapped form, so a carried one is mapped again before it is
    // looked up.
    const Carried carried = carried_v4(address);
    return std::any_of(carried.v4.begin(), carried.v4.begin() + static_cast<std::ptrdiff_t>(carried.count),
                       [&](std::uint32_t v4) { return listed(mapped(v4)); });
}

// A numeric address in either family; none for a name.
std::optional<IpAddress> parse_address(std::string_view host) {
    // inet_pton reads a C string, and a string_view need not end in a NUL.
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        // ntohl gives the number in host order, which the shifts in mapped expect.
        return mapped(ntohl(v4.s_addr));
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        IpAddress address{};
        std::memcpy(address.data(), v6.s6_addr, address.size());
        return address;
    }
    return std::nullopt;
}

}  // namespace

bool is_special_purpose_host(std::string_view host) {
    if (base::text::ascii_lower(host) == "localhost") {
        return true;
    }
    const auto address = parse_address(host);
    return address && is_special(*address);
}

bool is_one_of(std::string_view host, std::span<const IpAddress> own) {
    const auto address = parse_address(host);
    return address && is_among(*address, own);
}

std::vector<IpAddress> this_machines_addresses() {
    std::vector<IpAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in v4{};
            // Copied into the right type rather than read through a cast pointer, which keeps
            // clear of alignment and aliasing rules.
            std::memcpy(&v4, entry->ifa_addr, sizeof v4);
            addresses.push_back(mapped(ntohl(v4.sin_addr.s_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 v6{};
            std::memcpy(&v6, entry->ifa_addr, sizeof v6);
            IpAddress address{};
            std::memcpy(address.data(), v6.sin6_addr.s6_addr, address.size());
            addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool is_refused_host(std::string_view host) {
    // The fixed ranges come first, as they need no system call. The search below matters for what
    // they let through, such as a global address assigned to this machine.
    if (is_special_purpose_host(host)) {
        return true;
    }
    const auto address = parse_address(host);
    // For a name there is no address, so the interfaces are not listed and the answer is false.
    return address && is_among(*address, this_machines_addresses());
}

}  // namespace browser
