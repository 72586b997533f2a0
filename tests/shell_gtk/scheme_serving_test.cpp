// Pages of the application scheme: the policy WebKit enforces, the window's response hook,
// the fallback to the index page and the 404 for what nothing answers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/app_webview.h"
#include "support/gtk_harness.h"

namespace shell {
namespace {

// An inline script (allowed) records itself; an image from another origin (not allowed by
// img-src) must be blocked, which the page sees as a policy violation.
constexpr const char* kIndex = R"(<!doctype html><title>index</title>
<script>
  window.violations = [];
  document.addEventListener('securitypolicyviolation', e => window.violations.push(e.effectiveDirective));
  window.inlineRan = true;
</script>
<img src="http://127.0.0.1:9/blocked.png">)";

// Loads one page, then checks it from three sides: the violations the page records, the responses
// its own fetches see, and the paths the hook was given. The page must have finished loading
// first, because the later scripts run inside it and use its origin for their relative fetches.
TEST(SchemeServing, PagesCarryTheirPolicyAndTheWindowHook) {
    auto context = support::make_app_web_context(
        {{"/index.html", kIndex}, {"/data.json", R"({"k":1})"}, {"/other.html", "<p>other</p>"}}, {});
    ASSERT_TRUE(context);
    std::vector<std::string> hooked;
    AppWebViewOptions options;
    options.window_label = "main";
    // The hook writes to `hooked` by reference, so that vector is declared before the view and
    // outlives it. Here "/index.html" gets "no-cache" and "/data.json" gets "max-age=5", the value
    // the page's fetch reads back below.
    options.response_hook = [&](std::string_view served, ResponseHeaders& headers) {
        hooked.emplace_back(served);
        headers.emplace_back("Cache-Control", served == "/index.html" ? "no-cache" : "max-age=5");
    };
    auto view = AppWebView::create_on_main(*context, std::move(options));
    support::TestWindow window(GTK_WIDGET(view->widget()));
    ASSERT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("index.html"); }));

    // The violation reaches the page as an event, so the condition is waited for instead of the
    // list being read once after the load.
    EXPECT_TRUE(support::wait_for_js(view->widget(), "window.violations.includes('img-src')"));
    // The returned object comes back as JSON text. A header that is absent reads as null in the
    // page and stays null in the parsed result.
    auto result = support::call_js(view->widget(), R"(
        const data = await fetch('/data.json');
        const other = await fetch('/other.html');
        return { inline: window.inlineRan === true, origin: location.origin,
                 dataType: data.headers.get('content-type'), cache: data.headers.get('cache-control'),
                 dataPolicy: data.headers.get('content-security-policy'),
                 otherPolicy: other.headers.get('content-security-policy'), body: await data.json() };)");
    ASSERT_TRUE(result) << result.error();
    const auto page = nlohmann::json::parse(*result);
    EXPECT_EQ(page["inline"], true);
    EXPECT_EQ(page["origin"], "casement://localhost");
    EXPECT_EQ(page["cache"], "max-age=5");
    // The JSON response carries no policy header, while the HTML page fetched beside it does.
    EXPECT_EQ(page["dataPolicy"], nullptr);
    EXPECT_EQ(page["body"], nlohmann::json({{"k", 1}}));
    EXPECT_TRUE(page["dataType"].get<std::string>().starts_with("application/json")) << page["dataType"];
    const std::string policy = page["otherPolicy"].get<std::string>();
    EXPECT_NE(policy.find("img-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos) << policy;
    // The fetches pass through the hook too, so the test looks for the index path among the
    // entries and does not compare the whole list.
    EXPECT_NE(std::find(hooked.begin(), hooked.end(), "/index.html"), hooked.end());
}

TEST(SchemeServing, UnknownRouteServesIndexAndUnresolvablePathIs404) {
    auto context = support::make_app_web_context({{"/index.html", "<!doctype html><title>index</title>"}}, {});
    ASSERT_TRUE(context);
    auto view = AppWebView::create_on_main(*context, AppWebViewOptions{"main"});
    support::TestWindow window(GTK_WIDGET(view->widget()));
    ASSERT_TRUE(support::load_and_wait(view->widget(), [&] { view->load_on_main("/no/such/route"); }));
    // Results are JSON text, so the quotes belong to the expected title.
    EXPECT_EQ(support::call_js(view->widget(), "return document.title;").value_or(""), "\"index\"");

    // Without an index page even the last fallback misses.
    auto bare = support::make_app_web_context({{"/page.html", "<title>page</title>"}}, {});
    auto bare_view = AppWebView::create_on_main(*bare, AppWebViewOptions{"main"});
    support::TestWindow bare_window(GTK_WIDGET(bare_view->widget()));
    ASSERT_TRUE(support::load_and_wait(bare_view->widget(), [&] { bare_view->load_on_main("page.html"); }));
    // A fetch answered with 404 still resolves, which lets the script read the status; as a JSON
    // number it has no quotes.
    EXPECT_EQ(support::call_js(bare_view->widget(), "return (await fetch('/missing')).status;").value_or(""), "404");
}

}  // namespace
}  // namespace shell
