/*
 * Checks which stored file answers a page's request, and with what content type, policy and bytes.
 * The fixture builds a resolver over an in-memory file table and hands it two callbacks, one that
 * numbers nonces and one that records debug messages. Tests send request paths through resolve and
 * compare the result with the table, the counter or the log. Because counter and log belong to the
 * fixture, a second resolver made in the same test shares them.
 */
#include "shell/asset_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_table_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The style tag carries the marker that is replaced by a nonce when the page is served. The title
// tells this page apart from the other pages in the table.
constexpr std::string_view kIndex =
    "<!doctype html><title>Kestrova</title><style nonce=\"__CASEMENT_STYLE_NONCE__\"></style>";

// Both script-src and style-src allow inline content, but only script-src is listed as unmodified.
// The served policy is expected to repeat all three directives in this order.
shell::PagePolicySettings app_policy() {
    return shell::PagePolicySettings{
        .directives = {{"default-src", "'self'"},
                       {"script-src", "'self' 'unsafe-inline'"},
                       {"style-src", "'self' 'unsafe-inline'"}},
        .unmodified_directives = {"script-src"},
    };
}

class AssetResolverTest : public ::testing::Test {
protected:
    std::vector<std::string> debug_messages;
    // Counts up from 1, which makes nonces predictable: the first one handed out in a test is
    // "n1", the second "n2".
    int nonces_given = 0;

    // The callbacks hold a pointer to the fixture, so a resolver made here must not outlive the
    // test.
    shell::AssetResolver resolver_over(std::vector<config::UiTableFile> files) {
        return shell::AssetResolver(
            support::in_memory_ui(std::move(files)), app_policy(),
            [this] { return "n" + std::to_string(++nonces_given); },
            [this](std::string_view message) { debug_messages.emplace_back(message); });
    }

    // Declared after the log and the counter, so both exist before the resolver that refers to
    // them. The table holds deliberate rivals, such as "/dev/page.html" beside
    // "/dev/page/index.html", and two streams that cannot be decompressed.
    shell::AssetResolver resolver = resolver_over({
        support::ui_file("/index.html", kIndex),
        support::ui_file("/404.html", "<!doctype html><title>Not found</title>"),
        support::ui_file("/avatar-overlay.html", "<!doctype html><title>overlay</title>"),
        support::ui_file("/dev/page.html", "<!doctype html>page"),
        support::ui_file("/dev/page/index.html", "<!doctype html>page folder"),
        support::ui_file("/dev/folder/index.html", "<!doctype html>folder"),
        support::ui_file("/notes.txt", "notes"),
        support::ui_file("/caf\xC3\xA9 menu.txt", "menu"),
        support::ui_file("/\xEF\xBF\xBD\xEF\xBF\xBD.txt", "replacement characters"),
        support::ui_file("/api/marketplace/catalog", R"({"plugins": []})"),
        support::ui_stream("/broken.js", "not a brotli stream"),
        support::ui_stream("/cut.html",
                           support::truncated(support::brotli_compress("<p>cut</p>"), 2)),
        support::ui_file("/cut/index.html", "<!doctype html>cut folder"),
    });
};

TEST_F(AssetResolverTest, ServesTheKeyThatAnswersFirst) {
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/avatar-overlay", "/avatar-overlay.html"},
        {"/avatar-overlay/", "/avatar-overlay.html"},
        // The path itself, then path.html, then path/index.html, then index.html.
        {"/dev/page", "/dev/page.html"},
        {"/dev/folder", "/dev/folder/index.html"},
        {"/dev/folder/", "/dev/folder/index.html"},
        {"/no/such/route", "/index.html"},
        {"/missing.html", "/index.html"},
        // Keys are exact: another letter case is a miss.
        {"/NOTES.txt", "/index.html"},
        {"/Index.html", "/index.html"},
        // Percent-encoded paths find the decoded key; bad UTF-8 becomes U+FFFD.
        {"/caf%C3%A9%20menu.txt", "/caf\xC3\xA9 menu.txt"},
        {"/%ff%FE.txt", "/\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
        {"/%2Fnotes.txt", "/notes.txt"},
        // Damaged streams are misses and the fallbacks apply.
        {"/broken.js", "/index.html"},
        {"/cut", "/cut/index.html"},
    };
    // For "/cut" the key itself is absent and "/cut.html" is damaged, so "/cut/index.html"
    // answers. "/%2Fnotes.txt" decodes to two leading slashes, and still finds "/notes.txt". In
    // "/%ff%FE.txt" each bad byte becomes one replacement character, which gives the two in the
    // key.
    for (const Case& c : cases) {
        const auto served = resolver.resolve(c.request);
        ASSERT_TRUE(served) << c.request << ": " << served.error();
        EXPECT_EQ(served->path, c.served) << c.request;
    }
}

TEST_F(AssetResolverTest, AMissEndsAtTheIndexPageWithItsPolicyNeverTheNotFoundPage) {
    const auto served = resolver.resolve("/nothing/here");
    ASSERT_TRUE(served);
    // The table does contain "/404.html", so this shows that it is passed over and not merely
    // absent.
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_THAT(served->bytes, HasSubstr("<title>Kestrova</title>"));
    ASSERT_TRUE(served->content_security_policy);
    EXPECT_THAT(*served->content_security_policy, HasSubstr("script-src 'self' 'unsafe-inline'"));
}

TEST_F(AssetResolverTest, LogsEachFallbackAtDebugLevel) {
    ASSERT_TRUE(resolver.resolve("/index.html"));
    // A direct hit logs nothing, so the entries checked below come from the second request alone.
    EXPECT_TRUE(debug_messages.empty());

    ASSERT_TRUE(resolver.resolve("/dev/folder"));
    // One message is written per step, naming the key that missed and the next one tried. Keys
    // appear without their leading slash.
    EXPECT_THAT(debug_messages,
                ElementsAre("asset \"dev/folder\" not found; falling back to \"dev/folder.html\"",
                            "asset \"dev/folder.html\" not found; falling back to "
                            "\"dev/folder/index.html\""));
}

TEST_F(AssetResolverTest, FailsAsNotFoundWhenEvenTheIndexPageIsMissing) {
    // The index page exists but its stream is damaged, which counts as a miss, so the last
    // fallback fails as well.
    auto bare = resolver_over(
        {support::ui_file("/notes.txt", "notes"), support::ui_stream("/index.html", "damaged")});
    const auto served = bare.resolve("/docs/");
    ASSERT_FALSE(served);
    // The error names the requested path without its outer slashes, not the last key that was
    // tried.
    EXPECT_EQ(served.error(), "asset not found: docs");
    EXPECT_TRUE(bare.resolve("/notes.txt"));
}

TEST_F(AssetResolverTest, TakesTheContentTypeFromTheRequestedPathAndTheServedBytes) {
    struct Case {
        std::string_view request;
        std::string_view content_type;
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/notes.txt", "text/plain; charset=utf-8"},
        // No extension: the served page's bytes decide.
        {"/avatar-overlay/", "text/html; charset=utf-8"},
        {"/dev/folder", "text/html; charset=utf-8"},
        {"/api/marketplace/catalog", "application/json"},
        // The requested extension wins even when a fallback page answered.
        {"/broken.js", "text/javascript; charset=utf-8"},
        {"/missing.css", "text/css; charset=utf-8"},
    };
    // "/broken.js" and "/missing.css" are both answered with the index page, yet keep the type of
    // the extension asked for. The catalog has no extension, so its JSON bytes settle the type.
    for (const Case& c : cases) {
        const auto served = resolver.resolve(c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->content_type, c.content_type) << c.request;
    }
}

TEST_F(AssetResolverTest, GivesOnlyServedHtmlPagesAPolicyWithFreshNoncesInTheirBytes) {
    const auto notes = resolver.resolve("/notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->content_security_policy);

    const auto first = resolver.resolve("/");
    const auto second = resolver.resolve("/");
    ASSERT_TRUE(first && second);
    // The earlier request for "/notes.txt" took no nonce, or this would be "n2". Each request for
    // the page takes a new one, so the bytes differ between two otherwise equal answers.
    EXPECT_THAT(first->bytes, HasSubstr("<style nonce=\"n1\">"));
    EXPECT_THAT(second->bytes, HasSubstr("<style nonce=\"n2\">"));
    EXPECT_THAT(first->bytes, Not(HasSubstr(shell::kStyleNoncePlaceholder)));
    // style-src allows 'unsafe-inline', so the nonce stays out of the header.
    EXPECT_EQ(*first->content_security_policy,
              "default-src 'self'; script-src 'self' 'unsafe-inline'; "
              "style-src 'self' 'unsafe-inline'");
}

}  // namespace
