#pragma once
// The hosts an image saved from a page may not be fetched from: this machine and the local
// network. A page must not use the user's own program to reach services that only trust
// requests from inside.

#include <string_view>

namespace browser_menu {

// Whether `host` is refused: "localhost" in any letter case; an IPv4 address in 127.0.0.0/8,
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or 169.254.0.0/16, or 0.0.0.0; the IPv6 addresses
// :: and ::1 and those in fe80::/10; an IPv4 address written as IPv6 (::ffff:a.b.c.d) as that
// IPv4 address. `host` is a URL's host without the brackets of an IPv6 address, or the numeric
// address a connection is about to reach. Any other name is allowed here: what it resolves to
// is judged when connecting.
bool is_refused_host(std::string_view host);

}  // namespace browser_menu
