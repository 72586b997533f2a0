/*
 * Checks the rule that decides whether live builds may be selected, as a table of environment, key
 * and expected answer.
 */
#include "app/live_setup.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_environment.h"

namespace app {
namespace {

using support::environment;

TEST(LiveSelection, RunsOnlyWithAKeyAndNeitherSwitchSet) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> key;
        bool allowed;
    };
    // The disable switch is trimmed and must then equal 1, so " 1 " disables while "true" and
    // "yes" do not. The sidecar override counts as soon as it is set, even to an empty value. A
    // missing key refuses by itself.
    const Case cases[] = {
        {"plain", {}, "key", true},
        {"no key", {}, std::nullopt, false},
        {"disabled", {{"KESTROVA_DISABLE_LIVE_UPDATES", "1"}}, "key", false},
        {"disabled with blanks", {{"KESTROVA_DISABLE_LIVE_UPDATES", " 1 "}}, "key", false},
        {"true is not 1", {{"KESTROVA_DISABLE_LIVE_UPDATES", "true"}}, "key", true},
        {"yes is not 1", {{"KESTROVA_DISABLE_LIVE_UPDATES", "yes"}}, "key", true},
        {"sidecar override", {{"TRELK_CODE_SIDECAR_BIN", "/opt/sidecar"}}, "key", false},
        {"empty sidecar override", {{"TRELK_CODE_SIDECAR_BIN", ""}}, "key", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(live_selection_allowed(environment(c.env), c.key), c.allowed) << c.name;
    }
}

}  // namespace
}  // namespace app
