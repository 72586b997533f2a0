/*
 * Checks how the Content-Security-Policy header for one page is built: placeholders in the HTML
 * are replaced by fresh nonces, and those nonces and the given hashes are added to the directives
 * that may take them. The fixture hands build_page_policy a counting nonce source, so both the
 * rewritten HTML and the header can be compared as exact text. The HTML is changed in place while
 * the header is returned, so a test that cares about both has to look at both. The last two tests
 * exercise the formatter and the random nonce generator on their own.
 */
#include "shell/csp_header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The application's configured policy.
shell::CspDirectives app_directives() {
    return {
        {"default-src", "'self'"},
        {"script-src", "'self' 'unsafe-inline'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob: https: http:"},
        {"font-src", "'self' data:"},
        {"media-src", "'self' data: blob:"},
        {"connect-src",
         "'self' https: wss://api.kestrova.example wss://*.kestrova.example "
         "http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*"},
        {"frame-src", "'self' https: http:"},
        {"worker-src", "'self' blob:"},
        {"object-src", "'none'"},
        {"base-uri", "'self'"},
    };
}

class PagePolicy : public ::testing::Test {
protected:
    int given = 0;
    // Increments before use, so the first nonce is "nonce1". It reads the fixture's counter
    // through this, so a test can restart the numbering by setting given to 0.
    shell::NonceSource counting = [this] { return "nonce" + std::to_string(++given); };

    // By default script-src is off limits and there are no hashes, which leaves style nonces as
    // the only possible addition.
    std::string policy(std::string& html, shell::CspDirectives directives,
                       std::vector<std::string> unmodified = {"script-src"},
                       std::vector<shell::CspHash> hashes = {}) {
        return shell::build_page_policy(html, {std::move(directives), std::move(unmodified)},
                                        hashes, counting);
    }
};

TEST_F(PagePolicy, KeepsTheConfiguredPolicyWhenStyleSrcAllowsInlineStyles) {
    std::string html =
        "<style nonce=\"__CASEMENT_STYLE_NONCE__\"></style>"
        "<style nonce=\"__CASEMENT_STYLE_NONCE__\"></style>";
    const std::string header = policy(html, app_directives());
    // Each placeholder gets its own nonce, even though none goes into the header.
    EXPECT_EQ(html, "<style nonce=\"nonce1\"></style><style nonce=\"nonce2\"></style>");
    // Browsers ignore 'unsafe-inline' in a directive that also holds a nonce or a hash. Adding
    // nonce1 here would therefore block every inline style without a nonce, so the header must
    // stay exactly as configured.
    EXPECT_EQ(header, shell::format_csp(app_directives()));
    EXPECT_THAT(header, HasSubstr("; script-src 'self' 'unsafe-inline'; "));
    EXPECT_THAT(header, HasSubstr("; style-src 'self' 'unsafe-inline'"));
}

TEST_F(PagePolicy, AddsEachStyleNonceWhenStyleSrcHasNoUnsafeInline) {
    // The last two placeholders touch, so the search has to resume right behind the one just
    // replaced or the third would be missed.
    std::string html = "a__CASEMENT_STYLE_NONCE__b__CASEMENT_STYLE_NONCE____CASEMENT_STYLE_NONCE__";
    const std::string header =
        policy(html, {{"script-src", "'self'"}, {"style-src", "'self' https:"}});
    EXPECT_EQ(html, "anonce1bnonce2nonce3");
    EXPECT_EQ(header,
              "script-src 'self'; "
              "style-src 'self' https: 'nonce-nonce1' 'nonce-nonce2' 'nonce-nonce3'");
}

TEST_F(PagePolicy, DecidesWhereSourcesGoDirectiveByDirective) {
    // Each case is offered both hashes, so one absent from the expected header shows that its
    // directive was left alone.
    const std::vector<shell::CspHash> hashes = {
        {shell::CspHash::Directive::script, "'sha256-script'"},
        {shell::CspHash::Directive::style, "'sha256-style'"},
    };
    struct Case {
        const char* name;
        shell::CspDirectives directives;
        std::vector<std::string> unmodified;
        std::string header;
    };
    // A style-src overrides default-src for styles instead of adding to it. A new one must
    // therefore begin with a copy of the default sources: "'self' data:" becomes "style-src 'self'
    // data: 'nonce-nonce1' 'sha256-style'", while default-src itself is unchanged.
    const Case cases[] = {
        {"script-src listed as unmodified gets nothing",
         {{"script-src", "'self'"}, {"style-src", "'self'"}},
         {"script-src"},
         "script-src 'self'; style-src 'self' 'nonce-nonce1' 'sha256-style'"},
        {"both modifiable",
         {{"script-src", "'self'"}, {"style-src", "'self'"}},
         {},
         "script-src 'self' 'sha256-script'; style-src 'self' 'nonce-nonce1' 'sha256-style'"},
        {"style-src listed as unmodified gets nothing",
         {{"style-src", "'self'"}},
         {"style-src", "script-src"},
         "style-src 'self'"},
        {"'unsafe-inline' in any letter case blocks additions",
         {{"script-src", "'self' 'UNSAFE-INLINE'"}, {"style-src", "'unsafe-inline'"}},
         {},
         "script-src 'self' 'UNSAFE-INLINE'; style-src 'unsafe-inline'"},
        {"a missing style-src starts from default-src",
         {{"default-src", "'self' data:"}},
         {"script-src"},
         "default-src 'self' data:; style-src 'self' data: 'nonce-nonce1' 'sha256-style'"},
        {"a default-src with 'unsafe-inline' covers a missing style-src",
         {{"default-src", "'self' 'unsafe-inline'"}},
         {"script-src"},
         "default-src 'self' 'unsafe-inline'"},
        {"no policy at all stays none", {}, {"script-src"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so without this reset the second case would no longer get
        // nonce1.
        given = 0;
        std::string html = "<style nonce=\"__CASEMENT_STYLE_NONCE__\">";
        EXPECT_EQ(policy(html, c.directives, c.unmodified, hashes), c.header);
    }
}

TEST_F(PagePolicy, LeavesPagesWithoutPlaceholdersUntouched) {
    // The trailing text is one underscore short of a placeholder and must not be taken for one.
    std::string html = "<!doctype html><style>p{}</style>__CASEMENT_STYLE_NONCE_";
    const std::string before = html;
    EXPECT_EQ(policy(html, {{"style-src", "'self'"}}), "style-src 'self'");
    EXPECT_EQ(html, before);
    EXPECT_EQ(given, 0);
}

TEST(CspFormat, JoinsDirectivesInTheirOrderAndWritesEmptyOnesAlone) {
    EXPECT_EQ(shell::format_csp({}), "");
    // The result is sorted by directive name: upgrade-insecure-requests is passed first and comes
    // out last. With an empty value only the name is written, with no space after it.
    EXPECT_EQ(
        shell::format_csp(
            {{"upgrade-insecure-requests", ""}, {"base-uri", "'self'"}, {"default-src", "'none'"}}),
        "base-uri 'self'; default-src 'none'; upgrade-insecure-requests");
}

TEST(RandomNonce, IsThirtyTwoHexDigitsAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string nonce = shell::random_nonce();
        EXPECT_THAT(nonce, MatchesRegex("[0-9a-f]{32}"));
        // The set drops duplicates, so its final size equals the number of draws only if no two
        // nonces were equal.
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 100U);
}

}  // namespace
