// Which documents are the application's own, read from the address the web engine reports,
// and which addresses the desktop may open for the user.

#include "shell/page_origin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "shell/identity.h"

namespace {

struct AddressCase {
    std::string_view address;
    bool app_origin;     // one of the application's origins
    bool served;         // a page this shell serves itself
    bool desktop_opens;  // the desktop's browser or mail program may take it
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class PageAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PageAddress, IsJudgedByItsParsedOrigin) {
    const AddressCase& c = GetParam();
    EXPECT_EQ(shell::is_app_origin_address(c.address), c.app_origin);
    EXPECT_EQ(shell::is_served_app_address(c.address), c.served);
    EXPECT_EQ(shell::opens_on_the_desktop(c.address), c.desktop_opens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageAddress,
    ::testing::Values(
        // The application's pages, however the path reads.
        AddressCase{"casement://localhost/index.html", true, true, false},
        AddressCase{"casement://localhost", true, true, false},
        AddressCase{"casement://localhost?x=1#top", true, true, false},
        AddressCase{"CASEMENT://LocalHost/a", true, true, false},
        AddressCase{"http://casement.localhost/", true, false, true},
        AddressCase{"https://casement.localhost:443/x", true, false, true},
        // Prefix games: the origin is compared whole, port and host included.
        AddressCase{"casement://localhost.evil.example/", false, false, false},
        AddressCase{"casement://localhost:8080/", false, false, false},
        AddressCase{"casement://evil@localhost/", true, true, false},
        AddressCase{"casement://localhost@evil.example/", false, false, false},
        AddressCase{"http://casement.localhost:8080/", false, false, true},
        AddressCase{"http://sub.casement.localhost/", false, false, true},
        AddressCase{"https://example.com/casement://localhost/", false, false, true},
        AddressCase{"http://127.0.0.1:39000/page?casement://localhost", false, false, true},
        AddressCase{"http://[::1]:8080/", false, false, true},
        AddressCase{"https://example.com:443", false, false, true},
        // Addresses without a host have no origin of their own here.
        AddressCase{"mailto:someone@example.com", false, false, true},
        AddressCase{"MAILTO:someone@example.com", false, false, true},
        AddressCase{"file:///etc/passwd", false, false, false},
        AddressCase{"about:blank", false, false, false},
        AddressCase{"data:text/html,<p>x", false, false, false},
        AddressCase{"javascript:alert(1)", false, false, false},
        AddressCase{"blob:casement://localhost/1234", false, false, false},
        AddressCase{"ftp://example.com/", false, false, false},
        AddressCase{"https:///no-host", false, false, false},
        AddressCase{"http://example.com:99999/", false, false, false},
        AddressCase{"http://example.com:8x/", false, false, false},
        AddressCase{"http://[::1/", false, false, false},
        AddressCase{"index.html", false, false, false},
        AddressCase{"", false, false, false}),
    [](const ::testing::TestParamInfo<AddressCase>& param_info) { return "Case" + std::to_string(param_info.index); });

TEST(AppOrigins, AreTheSchemesOriginThenLoopbackHttpUnderTheShellsName) {
    EXPECT_EQ(shell::app_origins(),
              (std::vector<std::string>{"casement://localhost", "http://casement.localhost", "https://casement.localhost"}));
    EXPECT_EQ(shell::app_origin_patterns(),
              (std::vector<std::string>{"casement://localhost/*", "http://casement.localhost/*",
                                        "https://casement.localhost/*"}));
}

TEST(AppOrigins, GuardAScriptByAnExactComparisonOfTheDocumentsOrigin) {
    EXPECT_EQ(shell::for_app_origins_only("window.x = 1;"),
              "if (location.origin === \"casement://localhost\" || location.origin === \"http://casement.localhost\" || "
              "location.origin === \"https://casement.localhost\") {\nwindow.x = 1;\n}");
    // A script ending in a line comment still closes its block.
    EXPECT_TRUE(shell::for_app_origins_only("x(); // done").ends_with("// done\n}"));
}

}  // namespace
