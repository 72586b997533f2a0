/*
 * Checks how a browser id becomes a label: disallowed characters are dropped, the rest gets the
 * prefix "browser-", and an id with nothing or more than 64 characters left is an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "browser/browser_label.h"

namespace browser {
namespace {

TEST(BrowserLabel, KeepsTheAllowedCharactersOfTheId) {
    // Length counts after the dropping: 64 letters plus "///" is 67 characters, yet passes.
    // Different ids can share a label, as "a b" and "a/b" do.
    const struct {
        std::string id;
        std::string label;
    } cases[] = {
        {"ab", "browser-ab"},
        {"a b", "browser-ab"},
        {"a/b", "browser-ab"},
        {"Tab_1-x", "browser-Tab_1-x"},
        {"caf\xc3\xa9", "browser-caf"},
        {"profile-helper", std::string(kHelperLabel)},
        {std::string(64, 'a'), "browser-" + std::string(64, 'a')},
        {std::string(64, 'a') + "///", "browser-" + std::string(64, 'a')},
    };
    for (const auto& c : cases) {
        const auto label = label_for(c.id);
        ASSERT_TRUE(label.has_value()) << c.id;
        EXPECT_EQ(*label, c.label) << c.id;
    }
}

TEST(BrowserLabel, RefusesIdsWithNothingOrTooMuchLeft) {
    for (const std::string& id : {std::string(), std::string("///"), std::string("\xc3\xbc"), std::string(65, 'a')}) {
        const auto label = label_for(id);
        ASSERT_FALSE(label.has_value()) << id;
        EXPECT_EQ(label.error(), "invalid browser id");
    }
}

}  // namespace
}  // namespace browser
