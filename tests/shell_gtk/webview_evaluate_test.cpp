// Script evaluation in an application web view, with and without a JSON result.

#include <gtest/gtest.h>

#include "shell/gtk/app_webview.h"
#include "shell/gtk/app_webview_script.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

// Evaluates scripts in one loaded page and checks the JSON text or the error each callback
// receives. The first script asks for no result and leaves a value on the window that a later case
// reads back, so it has to run before the table.
TEST(WebviewEvaluate, GivesJsonResultsAndScriptErrors) {
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>app</title>"}}, {});
    ASSERT_TRUE(context);
    auto view = AppWebView::create_on_main(*context, AppWebViewOptions{"main"});
    support::TestWindow window(GTK_WIDGET(view->widget()));
    ASSERT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); }));

    // The page receives the escape and stores a real U+2028 character.
    evaluate_on_main(view->widget(), "window.stored = 'x\\u2028y';");
    const struct {
        const char* script;
        std::optional<std::string> json;  // nothing: the evaluation fails
    } cases[] = {
        {"1 + 1", "2"},
        {"({ a: [1, 'two', null], b: window.stored })", R"({"a":[1,"two",null],"b":"x\u2028y"})"},
        {"undefined", "null"},
        {"throw new Error('boom')", std::nullopt},
    };
    for (const auto& c : cases) {
        // The outer optional says whether the callback has run, the inner result whether the
        // script succeeded.
        std::optional<base::Result<std::string>> got;
        evaluate_json_on_main(view->widget(), c.script, [&](base::Result<std::string> json) { got = std::move(json); });
        ASSERT_TRUE(support::run_until([&] { return got.has_value(); })) << c.script;
        if (c.json) {
            ASSERT_TRUE(*got) << c.script << ": " << got->error();
            // Comparing parsed values ignores differences in spacing and in how U+2028 is written.
            EXPECT_EQ(nlohmann::json::parse(**got), nlohmann::json::parse(*c.json)) << c.script;
        } else {
            ASSERT_FALSE(*got) << c.script;
            EXPECT_NE(got->error().find("boom"), std::string::npos) << got->error();
        }
    }
}

}  // namespace
}  // namespace shell
