#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "browser/refused_host.h"

namespace browser {
namespace {

// The address's 16 bytes, an IPv4 address written as IPv6.
IpAddress address_of(const std::string& text) {
    IpAddress address{};
    std::array<unsigned char, 4> v4{};
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
        address[10] = address[11] = 0xff;
        std::copy(v4.begin(), v4.end(), address.begin() + 12);
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), address.data()), 1) << text;
    }
    return address;
}

TEST(RefusedHosts, EveryAddressThatIsNotGlobalUnicastIsRefused) {
    const struct {
        std::string host;
        bool refused;
    } cases[] = {
        // This machine.
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"localhost", true},
        {"LocalHost", true},
        {"LOCALHOST", true},
        {"::1", true},
        // This network: 0.0.0.0 reaches this machine when connected to.
        {"0.0.0.0", true},
        {"0.0.0.1", true},
        {"0.255.255.255", true},
        {"::", true},
        // Private networks.
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.20.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        // Shared by a provider's customers (carrier-grade NAT).
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.63.255.255", false},
        {"100.128.0.0", false},
        // Link-local.
        {"169.254.1.1", true},
        {"169.254.169.254", true},  // the cloud metadata service
        {"fe80::1", true},
        {"febf:ffff::1", true},  // the last of fe80::/10
        // Unique-local and the old site-local.
        {"fc00::1", true},
        {"fd00::2", true},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"fec0::1", true},
        // Protocol assignments, documentation, benchmarking, the retired 6to4 relays.
        {"192.0.0.1", true},
        {"192.0.0.255", true},
        {"192.0.2.2", true},
        {"198.51.100.7", true},
        {"203.0.113.9", true},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"192.88.99.1", true},
        {"2001:db8::1", true},
        {"3fff::1", true},
        {"3fff:fff:ffff::1", true},  // the last of 3fff::/20
        {"2001:2::1", true},         // benchmarking, inside 2001::/23
        {"2001:10::1", true},
        {"2001:1ff::1", true},       // the last of 2001::/23
        {"100::1", true},            // discard only
        // Multicast, reserved, broadcast.
        {"224.0.0.1", true},
        {"239.255.255.250", true},
        {"240.0.0.1", true},
        {"255.255.255.255", true},
        {"ff02::1", true},
        {"ff0e::1", true},
        {"4000::1", true},
        {"5f00::1", true},
        {"::2", true},               // IPv4-compatible, long retired
        {"::8.8.8.8", true},
        // IPv4 addresses written as IPv6, as a dual-stack connection reports them.
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.7", true},
        {"::ffff:100.64.1.1", true},
        {"::ffff:192.0.2.2", true},
        {"::ffff:8.8.8.8", false},
        // Translated for IPv6-only networks (NAT64): judged by the IPv4 address it reaches.
        {"64:ff9b::7f00:1", true},
        {"64:ff9b::10.0.0.1", true},
        {"64:ff9b::169.254.169.254", true},
        {"64:ff9b::8.8.8.8", false},
        {"64:ff9b:1::8.8.8.8", true},  // a local translator's prefix
        {"64:ff9b:1:ffff::1", true},
        // 6to4: the IPv4 address follows 2002.
        {"2002:7f00:1::1", true},
        {"2002:c0a8:101::1", true},
        {"2002:a00:1::", true},
        {"2002:808:808::1", false},
        // Teredo: the relay's IPv4 address, then the far end's with every bit flipped.
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", true},   // relay 65.54.227.120, end 192.0.2.45
        {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},  // relay 65.54.227.120, end 8.8.8.8
        {"2001:0:7f00:1:0:0:f7f7:f7f7", true},            // relay 127.0.0.1
        {"2001:0:808:808:0:0:80ff:fffe", true},           // end 127.0.0.1
        {"2001:0:808:808:0:0:f5bf:fffe", true},           // end 10.64.0.1
        {"2001:0:808:808:0:0:f7f7:f7f7", false},          // relay and end 8.8.8.8
        // Global unicast.
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"11.0.0.1", false},
        {"192.169.0.1", false},
        {"169.255.0.1", false},
        {"1.0.0.1", false},
        {"8.8.8.8", false},
        {"223.255.255.255", false},
        {"192.0.1.1", false},
        {"198.20.0.1", false},
        {"2606:4700::1111", false},
        {"2a00:1450:4001::200e", false},
        {"2001:200::1", false},  // just past 2001::/23
        {"2002::", true},        // 6to4 of 0.0.0.0
        // Names are judged by what they resolve to, when connecting.
        {"example.com", false},
        {"localhost.localdomain", false},
        {"localhost.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_special_purpose_host(c.host), c.refused) << c.host;
        // The full check refuses at least as much.
        if (c.refused) {
            EXPECT_TRUE(is_refused_host(c.host)) << c.host;
        }
    }
}

// This machine's addresses, whichever range they are in (a public address included), in every
// form that reaches them.
TEST(RefusedHosts, TheAddressesOfThisMachineAreRefusedInEveryForm) {
    const std::vector<IpAddress> own = {address_of("203.0.113.5"), address_of("8.8.4.4"),
                                        address_of("2a00:1450:4001::5")};
    const struct {
        std::string host;
        bool own;
    } cases[] = {
        {"8.8.4.4", true},
        {"::ffff:8.8.4.4", true},
        {"64:ff9b::8.8.4.4", true},
        {"2002:808:404::1", true},
        {"2001:0:808:404:0:0:f7f7:fbfb", true},  // Teredo end 8.8.4.4
        {"2001:0:808:404::", true},             // Teredo relay 8.8.4.4
        {"203.0.113.5", true},
        {"2a00:1450:4001::5", true},
        {"2A00:1450:4001:0::5", true},
        {"8.8.8.8", false},
        {"2a00:1450:4001::6", false},
        {"::ffff:8.8.8.8", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_one_of(c.host, own), c.own) << c.host;
    }
    EXPECT_FALSE(is_one_of("8.8.4.4", {}));
}

// The system's own list, as the image fetch asks for it at each connection.
TEST(RefusedHosts, TheMachinesOwnAddressesComeFromItsInterfaces) {
    const std::vector<IpAddress> own = this_machines_addresses();
    EXPECT_NE(std::ranges::find(own, address_of("127.0.0.1")), own.end());
    for (const IpAddress& address : own) {
        std::array<char, INET6_ADDRSTRLEN> text{};
        ASSERT_NE(::inet_ntop(AF_INET6, address.data(), text.data(), text.size()), nullptr);
        EXPECT_TRUE(is_refused_host(text.data())) << text.data();
    }
}

}  // namespace
}  // namespace browser
