#include <gtest/gtest.h>

#include <string>

#include "browser/refused_host.h"

namespace browser_menu {
namespace {

TEST(RefusedHosts, ThisMachineAndTheLocalNetworkAreRefused) {
    const struct {
        std::string host;
        bool refused;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.20.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"169.254.1.1", true},
        {"0.0.0.0", true},
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"febf:ffff::1", true},  // the last of fe80::/10
        {"localhost", true},
        {"LocalHost", true},
        {"LOCALHOST", true},
        // IPv4 addresses written as IPv6, as a dual-stack connection reports them.
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.7", true},
        {"::ffff:8.8.8.8", false},
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"11.0.0.1", false},
        {"192.169.0.1", false},
        {"169.255.0.1", false},
        {"0.0.0.1", false},
        {"8.8.8.8", false},
        {"fec0::1", false},
        {"::2", false},
        {"2001:db8::1", false},
        {"example.com", false},
        {"localhost.localdomain", false},  // judged by what it resolves to, when connecting
        {"localhost.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_refused_host(c.host), c.refused) << c.host;
    }
}

}  // namespace
}  // namespace browser_menu
