/*
 * Compares the JSON sent for browser events, and the capabilities record, with exact text.
 * Payloads are built by the functions under test and dumped without spaces, so key order, null
 * values and escaping all count in the comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser/browser_events.h"
#include "browser/capabilities.h"

namespace browser {
namespace {

TEST(BrowserEvents, PayloadsKeepTheirKeyOrder) {
    // ordered_json keeps keys in the order they were inserted; plain nlohmann::json would sort
    // them and put "loading" before "url". A missing download path must appear as null, not be
    // left out.
    const struct {
        nlohmann::ordered_json payload;
        std::string text;
    } cases[] = {
        {key_payload("a b", "shift+g"), R"({"id":"a b","key":"shift+g"})"},
        {title_payload("t", "Caf\xc3\xa9"), R"({"id":"t","title":"Café"})"},
        {new_window_payload("t", "https://example.com/"), R"({"id":"t","url":"https://example.com/"})"},
        {download_payload("t", "https://example.com/r.pdf", std::filesystem::path("/home/u/Downloads/r.pdf"),
                          DownloadState::started),
         R"({"id":"t","url":"https://example.com/r.pdf","path":"/home/u/Downloads/r.pdf","state":"started"})"},
        {download_payload("t", "https://example.com/r.pdf", std::nullopt, DownloadState::failed),
         R"({"id":"t","url":"https://example.com/r.pdf","path":null,"state":"failed"})"},
        {download_payload("t", "u", std::filesystem::path("/d/bad\xff.bin"), DownloadState::done),
         R"({"id":"t","url":"u","path":"/d/bad�.bin","state":"done"})"},
        {navigated_payload("t", "https://e.com/", true), R"({"id":"t","url":"https://e.com/","loading":true})"},
        {navigated_payload("t", "https://e.com/", false), R"({"id":"t","url":"https://e.com/","loading":false})"},
        // The picker's JSON goes on as text, not as an object.
        {picked_payload("t", R"({"tag":"p"})"), R"({"id":"t","payload":"{\"tag\":\"p\"}"})"},
    };
    for (const auto& c : cases) {
        // dump() throws on invalid UTF-8 by default, so the path with the byte FF passes only if
        // the payload already holds U+FFFD in its place.
        EXPECT_EQ(c.payload.dump(), c.text);
    }
}

TEST(BrowserCapabilities, AlwaysTheSameRecord) {
    const nlohmann::ordered_json json = browser_profile::browser_capabilities();
    EXPECT_EQ(json.dump(),
              R"({"devtools":false,"persistentProfile":true,"siteData":true,"screenshots":true,"hardReload":true})");
    // The direct conversion to ordered_json and the explicit to_json call must agree.
    EXPECT_EQ(browser_profile::to_json(browser_profile::browser_capabilities()), json);
}

}  // namespace
}  // namespace browser
