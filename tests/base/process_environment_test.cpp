/*
 * Checks an environment held as an ordered list of NAME=value strings: looking names up, replacing
 * values and filling in defaults. The lookup and default tests build a fresh object for each table
 * row, while the replacement test applies three writes in a row to one object. Throughout, a name
 * has to match the whole text before the first '=', not just the start of an entry.
 */
#include "base/process_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using base::ProcessEnvironment;
using Entries = std::vector<std::string>;

TEST(ProcessEnvironment, NamesThatPrefixEachOtherAreDistinct) {
    struct Case {
        Entries entries;
        const char* name;
        std::optional<std::string> value;
    };
    // A lookup of PATH has to pass over PATHEXT=.exe and go on to the next entry. A=b=c splits at
    // its first '=', and of two entries for A the earlier one wins.
    const Case cases[] = {
        {{"PATHEXT=.exe", "PATH=/bin"}, "PATH", "/bin"},
        {{"PATHEXT=.exe", "PATH=/bin"}, "PATHEXT", ".exe"},
        {{"PATH=/bin", "PATHEXT=.exe"}, "PATHEXT", ".exe"},
        {{"PATHEXT=.exe"}, "PATH", std::nullopt},
        {{"PATH=/bin"}, "PATHEXT", std::nullopt},
        {{"PATH=/bin"}, "PAT", std::nullopt},
        {{"PATH=/bin"}, "", std::nullopt},
        {{"PATH"}, "PATH", std::nullopt},  // an entry without '=' names nothing
        {{"EMPTY="}, "EMPTY", ""},
        {{"A=b=c"}, "A", "b=c"},
        {{"A=first", "A=second"}, "A", "first"},
    };
    for (const Case& c : cases) {
        const ProcessEnvironment environment(c.entries);
        SCOPED_TRACE(::testing::Message() << c.name << " in " << ::testing::PrintToString(c.entries));
        EXPECT_EQ(environment.get(c.name), c.value);
        // Both calls must agree, also for EMPTY=, which is present with an empty value.
        EXPECT_EQ(environment.contains(c.name), c.value.has_value());
    }
}

TEST(ProcessEnvironment, SetReplacesOnlyTheVariableNamedAndKeepsTheOrder) {
    ProcessEnvironment environment(Entries{"PATHEXT=.exe", "PATH=/bin", "HOME=/h"});
    environment.set("PATH", "/usr/bin");
    EXPECT_EQ(environment.entries(), (Entries{"PATHEXT=.exe", "PATH=/usr/bin", "HOME=/h"}));
    // PAT only begins like the existing names, so it is appended at the end; an empty value keeps
    // an entry and does not remove one.
    environment.set("PAT", "");
    EXPECT_EQ(environment.entries(), (Entries{"PATHEXT=.exe", "PATH=/usr/bin", "HOME=/h", "PAT="}));
    // An existing variable is rewritten in its own slot, so PATHEXT stays first.
    environment.set("PATHEXT", "");
    EXPECT_EQ(environment.entries(), (Entries{"PATHEXT=", "PATH=/usr/bin", "HOME=/h", "PAT="}));
}

TEST(ProcessEnvironment, SetDefaultAddsOnlyAnAbsentVariable) {
    struct Case {
        Entries entries;
        Entries after;  // after set_default("PATH", "/usr/bin")
    };
    const Case cases[] = {
        {{}, {"PATH=/usr/bin"}},
        {{"PATHEXT=.exe"}, {"PATHEXT=.exe", "PATH=/usr/bin"}},
        {{"PATH=/bin"}, {"PATH=/bin"}},
        {{"PATH="}, {"PATH="}},  // empty is present: left as it is
    };
    for (const Case& c : cases) {
        ProcessEnvironment environment(c.entries);
        environment.set_default("PATH", "/usr/bin");
        EXPECT_EQ(environment.entries(), c.after) << ::testing::PrintToString(c.entries);
    }
}

}  // namespace
