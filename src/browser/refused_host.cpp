#include "browser/refused_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/text.h"

namespace browser_menu {
namespace {

struct Range {
    std::uint32_t network;
    int prefix;
};

constexpr std::array<Range, 6> kRefusedV4{{
    {0x7f000000, 8},   // 127.0.0.0/8, this machine
    {0x0a000000, 8},   // 10.0.0.0/8
    {0xac100000, 12},  // 172.16.0.0/12
    {0xc0a80000, 16},  // 192.168.0.0/16
    {0xa9fe0000, 16},  // 169.254.0.0/16, link-local
    {0x00000000, 32},  // 0.0.0.0, which reaches this machine when connected to
}};

bool is_refused_v4(std::uint32_t address) {
    for (const Range& range : kRefusedV4) {
        const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
        if ((address & mask) == range.network) {
            return true;
        }
    }
    return false;
}

bool is_refused_v6(const in6_addr& address) {
    const auto* bytes = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        return is_refused_v4(std::uint32_t{bytes[12]} << 24 | std::uint32_t{bytes[13]} << 16 |
                             std::uint32_t{bytes[14]} << 8 | std::uint32_t{bytes[15]});
    }
    // fe80::/10: the first ten bits are 1111 1110 10.
    const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
    return IN6_IS_ADDR_UNSPECIFIED(&address) || IN6_IS_ADDR_LOOPBACK(&address) || link_local;
}

}  // namespace

bool is_refused_host(std::string_view host) {
    if (base::text::ascii_lower(host) == "localhost") {
        return true;
    }
    const std::string text(host);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return is_refused_v4(ntohl(v4.s_addr));
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        return is_refused_v6(v6);
    }
    return false;
}

}  // namespace browser_menu
