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
