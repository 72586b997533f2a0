#include <gtest/gtest.h>

#include <string>

#include "browser/page_scripts.h"

namespace browser {
namespace {

TEST(PageScripts, EveryPlaceholderIsFilledTheHostFirst) {
    const std::string helper = page_helper_script("signal.example.invalid", R"(["f","g"])");
    const std::string picker = picker_script("signal.example.invalid");
    for (const std::string& script : {helper, picker}) {
        EXPECT_EQ(script.find("__HOST__"), std::string::npos);
        EXPECT_EQ(script.find("__KEYS__"), std::string::npos);
        EXPECT_NE(script.find("\"signal.example.invalid\""), std::string::npos);
    }
    EXPECT_NE(helper.find(R"(= ["f","g"];)"), std::string::npos);

    // No keys still gives a script that runs, handling no shortcut.
    EXPECT_EQ(page_helper_script("h.invalid", ""), page_helper_script("h.invalid", "[]"));
    // The keys are filled after the host, so they also fill a placeholder the host brought in.
    EXPECT_NE(page_helper_script("a__KEYS__b", "[]").find("\"a[]b\""), std::string::npos);
    // A value that holds its own placeholder is not filled again.
    EXPECT_NE(picker_script("x__HOST__y").find("\"x__HOST__y\""), std::string::npos);
}

}  // namespace
}  // namespace browser
