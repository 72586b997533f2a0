#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "browser/page_signal.h"

namespace browser {
namespace {

// The signal as text, for one table: "key:f", "menu:{}", "picked:…", or "none".
std::string describe(const std::optional<PageSignal>& signal) {
    if (!signal) {
        return "none";
    }
    if (const auto* key = std::get_if<Key>(&*signal)) {
        return "key:" + key->combination;
    }
    if (const auto* menu = std::get_if<Menu>(&*signal)) {
        return "menu:" + menu->payload;
    }
    return "picked:" + std::get<Picked>(*signal).payload;
}

TEST(PageSignal, ReadsTheSignalsOfTheSentinelHost) {
    const struct {
        std::string url;
        std::string signal;
    } cases[] = {
        {"https://signal.kestrova.invalid/key?k=f", "key:f"},
        {"https://signal.kestrova.invalid/key?k=shift%2B%3D", "key:shift+="},
        {"https://signal.kestrova.invalid/key?k=alt+j", "key:alt j"},  // "+" is a space
        {"https://signal.kestrova.invalid/key?x=1&k=w&k=d", "key:w"},  // the first "k" wins
        {"https://signal.kestrova.invalid/key?kk=f&K=f", "none"},      // names match exactly
        {"https://signal.kestrova.invalid/key", "none"},
        {"https://signal.kestrova.invalid/key?k", "key:"},
        {"https://signal.kestrova.invalid/menu", "menu:{}"},
        {"https://signal.kestrova.invalid/menu?d=%7B%22link%22%3A%22a%20b%22%7D", R"(menu:{"link":"a b"})"},
        {"https://signal.kestrova.invalid/?d=%7B%22tag%22%3A%22p%22%7D", R"(picked:{"tag":"p"})"},
        {"https://signal.kestrova.invalid/", "picked:{}"},
        {"https://signal.kestrova.invalid", "picked:{}"},
        {"https://signal.kestrova.invalid/elsewhere?&&d=%E2%9C%93", "picked:\xe2\x9c\x93"},
        {"https://signal.kestrova.invalid/?d=%FF%41", "picked:\xef\xbf\xbd" "A"},  // invalid UTF-8
        {"https://signal.kestrova.invalid/?d=100%", "picked:100%"},                  // a lone "%" stays
        {"https://signal.kestrova.invalid/menu?d=1#d=2", "menu:1"},                  // not the fragment
        // Scheme and port are not what makes a signal.
        {"http://signal.kestrova.invalid:8080/key?k=p", "key:p"},
        {"ftp://signal.kestrova.invalid/key?k=p", "key:p"},
        // Only the host itself counts: user names, other hosts and look-alikes are ordinary pages.
        {"https://signal.kestrova.invalid@evil.example/key?k=f", "none"},
        {"https://evil.example/signal.kestrova.invalid/key?k=f", "none"},
        {"https://evil.example/?u=https://signal.kestrova.invalid/key?k=f", "none"},
        {"https://signal.kestrova.invalid.evil.example/key?k=f", "none"},
        {"https://x.signal.kestrova.invalid/key?k=f", "none"},
        {"https://evil.example/key?k=f", "none"},
        {"about:blank", "none"},
        {"not a url", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(page_signal(c.url)), c.signal) << c.url;
        // Every address a signal is read from is one the navigation handler refuses; the
        // sentinel host is refused even where its path carries no signal.
        if (c.signal != "none") {
            EXPECT_TRUE(is_signal_address(c.url)) << c.url;
        }
    }
    EXPECT_TRUE(is_signal_address("https://signal.kestrova.invalid/key"));
    EXPECT_FALSE(is_signal_address("https://signal.kestrova.invalid.evil.example/key?k=f"));
    EXPECT_FALSE(is_signal_address("https://signal.kestrova.invalid@evil.example/"));
}

// The payloads the page scripts cut stay within their limits, counted as a page counts text
// (UTF-16 units, so a character beyond the Basic Multilingual Plane counts twice); anything over
// them, or not a JSON object, is not theirs.
TEST(PageSignal, PayloadsAreWithinTheLimitsThePageScriptsKeepTo) {
    const auto text = [](std::string_view name, const std::string& value) {
        return nlohmann::json{{std::string(name), value}}.dump();
    };
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
    const std::string accented = "\xc3\xa9";         // one
    const struct {
        const char* name;
        PageSignal signal;
        bool within;
    } cases[] = {
        {"html at its limit", Picked{text("html", std::string(kPickHtmlLimit, 'x'))}, true},
        {"html over it", Picked{text("html", std::string(kPickHtmlLimit + 1, 'x'))}, false},
        {"text at its limit in wide characters", Picked{text("text", [&] {
             std::string value;
             for (std::size_t i = 0; i < kPickTextLimit / 2; ++i) {
                 value += emoji;
             }
             return value;
         }())},
         true},
        {"text one wide character over", Picked{text("text", std::string(kPickTextLimit - 1, 'x') + emoji)}, false},
        {"text of two-byte characters at its limit", Picked{text("text", [&] {
             std::string value;
             for (std::size_t i = 0; i < kPickTextLimit; ++i) {
                 value += accented;
             }
             return value;
         }())},
         true},
        {"a cancellation", Picked{R"({"cancelled":true})"}, true},
        {"not an object", Picked{"[1]"}, false},
        {"not JSON", Picked{"{"}, false},
        {"image at its limit", Menu{text("image", std::string(kMenuImageLimit, 'x'))}, true},
        {"image over it", Menu{text("image", std::string(kMenuImageLimit + 1, 'x'))}, false},
        {"selection over it", Menu{text("selection", std::string(kMenuSelectionLimit + 1, 'x'))}, false},
        {"a long link", Menu{text("link", std::string(kMenuImageLimit * 2, 'x'))}, true},
        {"a key", Key{"f"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_limits(c.signal), c.within) << c.name;
    }
}

TEST(PageSignal, AllowedKeysInTheirOrder) {
    EXPECT_EQ(allowed_keys_json(),
              R"(["f","g","shift+g","y","l","shift+l","r","shift+r","t","shift+t","w","d","alt+j","alt+i","alt+u",)"
              R"("=","shift+=","-","0","p","[","]","/"])");
    EXPECT_EQ(nlohmann::json::parse(allowed_keys_json()).size(), kAllowedKeys.size());
    for (const char* key : {"f", "shift+=", "alt+u", "/", "0"}) {
        EXPECT_TRUE(is_allowed_key(key)) << key;
    }
    for (const char* key : {"alt+shift+g", "F", "shift+f", "1", "alt+f", "", "q"}) {
        EXPECT_FALSE(is_allowed_key(key)) << key;
    }
}

}  // namespace
}  // namespace browser
