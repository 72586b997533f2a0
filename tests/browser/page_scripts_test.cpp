#include <gtest/gtest.h>

#include <string>

#include "browser/page_scripts.h"
#include "browser/page_signal.h"

namespace browser {
namespace {

TEST(PageScripts, EveryPlaceholderIsFilledTheHostFirst) {
    const std::string signals = page_signals_script("signal.example.invalid", "handler", R"(["f","g"])");
    const std::string picker = picker_script("signal.example.invalid", "handler");
    for (const std::string& script : {signals, picker, page_helper_script()}) {
        for (const char* placeholder : {"__HOST__", "__HANDLER__", "__KEYS__", "_LIMIT__"}) {
            EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
        }
    }
    for (const std::string& script : {signals, picker}) {
        EXPECT_NE(script.find("\"signal.example.invalid\""), std::string::npos);
        EXPECT_NE(script.find("messageHandlers.handler;"), std::string::npos);
    }
    EXPECT_NE(signals.find(R"(= ["f","g"];)"), std::string::npos);
    EXPECT_NE(signals.find("= " + std::to_string(kMenuImageLimit) + ";"), std::string::npos);
    EXPECT_NE(picker.find("= " + std::to_string(kPickHtmlLimit) + ";"), std::string::npos);
    // The helper sends nothing: only the scripts of the view's own world hold the channel.
    EXPECT_EQ(page_helper_script().find("messageHandlers"), std::string::npos);

    // No keys still gives a script that runs, handling no shortcut.
    EXPECT_EQ(page_signals_script("h.invalid", "m", ""), page_signals_script("h.invalid", "m", "[]"));
    // The keys are filled after the host, so they also fill a placeholder the host brought in.
    EXPECT_NE(page_signals_script("a__KEYS__b", "m", "[]").find("\"a[]b\""), std::string::npos);
    // A value that holds its own placeholder is not filled again.
    EXPECT_NE(picker_script("x__HOST__y", "m").find("\"x__HOST__y\""), std::string::npos);
}

}  // namespace
}  // namespace browser
