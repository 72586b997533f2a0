// The page helper's signals in a real browser view: the application's shortcuts and the
// right-click payload reach the program as navigations to the signal host, which the view's
// handler denies, while keys and menus the program does not take stay the page's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

using PageHelperSignalsTest = PageViewTest;

TEST_F(PageHelperSignalsTest, AllowedShortcutsSignalTheirCombinationAndOthersReachThePage) {
    run({{"/keys", R"(<!doctype html><title>keys</title><p>keys</p>
            <script>window.seen = 0; window.addEventListener('keydown', () => { window.seen += 1; });</script>)"}},
        [&] {
            ASSERT_TRUE(load("/keys"));
            const struct {
                const char* init;
                std::optional<std::string> combination;  // none: the page gets the key
            } cases[] = {
                {"code: 'KeyF', key: 'f', ctrlKey: true", "f"},
                {"code: 'KeyF', key: 'f', metaKey: true", "f"},
                {"code: 'KeyG', key: 'G', ctrlKey: true, shiftKey: true, altKey: true", std::nullopt},
                // The physical key counts, whatever the layout prints on it.
                {"code: 'Equal', key: '+', ctrlKey: true, shiftKey: true", "shift+="},
                {"code: 'KeyF', key: 'f'", std::nullopt},
                {"code: 'KeyQ', key: 'q', ctrlKey: true", std::nullopt},
                {"code: 'F5', key: 'F5', ctrlKey: true", std::nullopt},
                {"code: 'KeyJ', key: 'j', ctrlKey: true, altKey: true", "alt+j"},
                {"code: 'KeyR', key: 'R', ctrlKey: true, shiftKey: true", "shift+r"},
                {"code: 'Digit0', key: '0', ctrlKey: true", "0"},
                {"code: 'BracketLeft', key: 'ü', ctrlKey: true", "["},
                {"code: 'Slash', key: '-', ctrlKey: true", "/"},
                {"code: 'Minus', key: 'ß', ctrlKey: true", "-"},
            };
            for (const auto& item : cases) {
                const std::size_t before = signals().size();
                const json outcome = eval(std::string(R"((() => {
                    window.seen = 0;
                    const event = new KeyboardEvent('keydown', { )") + item.init + R"(, bubbles: true, cancelable: true });
                    document.body.dispatchEvent(event);
                    return { seen: window.seen, prevented: event.defaultPrevented };
                })())");
                if (item.combination) {
                    ASSERT_TRUE(wait_for_signals(before + 1)) << item.init;
                    EXPECT_EQ(signals().back().path, "/key") << item.init;
                    EXPECT_EQ(signals().back().value, *item.combination) << item.init;
                    EXPECT_EQ(outcome, (json{{"seen", 0}, {"prevented", true}})) << item.init;
                } else {
                    settle();
                    EXPECT_EQ(signals().size(), before) << item.init;
                    EXPECT_EQ(outcome, (json{{"seen", 1}, {"prevented", false}})) << item.init;
                }
            }
            // Every signal was denied: the page never left its address.
            EXPECT_EQ(eval("location.href"), url("/keys"));
            EXPECT_EQ(views().url_on_main(kViewLabel).value_or(""), url("/keys"));
            EXPECT_EQ(std::ranges::count_if(navigations(), [](const std::string& address) {
                          return address.starts_with("https://signal.kestrova.invalid/key?k=");
                      }),
                      9);
        });
}

// A long selectable text, an image of more than 500,000 characters and targets the menu leaves
// alone: fields, editable text and an element whose page handles the menu itself.
constexpr const char* kMenuPage = R"(<!doctype html><title>menu</title>
<p id="words">Some words to select here</p>
<a id="link" href="/target"><span id="inside">link text</span></a>
<img id="picture" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
<img id="huge">
<p id="long"></p>
<input id="field" value="typed">
<div contenteditable id="editor"><b id="bold">edit</b></div>
<div contenteditable="false" id="fixed">fixed</div>
<div id="handled">handled</div>
<script>
  document.getElementById('huge').src = 'data:image/gif;base64,' + 'A'.repeat(500001);
  document.getElementById('long').textContent = 'y'.repeat(25000);
  document.getElementById('handled').addEventListener('contextmenu', e => e.preventDefault());
  window.selectText = (id) => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById(id));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  };
  // A right-click as WebKit delivers it: the button goes down, then the menu event comes.
  window.rightClick = (id, between) => {
    const target = document.getElementById(id);
    target.dispatchEvent(new MouseEvent('mousedown', { button: 2, bubbles: true, cancelable: true }));
    if (between) between();
    const menu = new MouseEvent('contextmenu', { button: 2, bubbles: true, cancelable: true });
    target.dispatchEvent(menu);
    return menu.defaultPrevented;
  };
</script>)";

TEST_F(PageHelperSignalsTest, RightClicksSendTheMenuPayloadUnlessThePageOrAFieldKeepsTheMenu) {
    run({{"/menu", kMenuPage}}, [&] {
        ASSERT_TRUE(load("/menu"));
        const json history = eval("'navigation' in window ? [navigation.canGoBack, navigation.canGoForward] : [null, null]");
        const std::string picture = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
        const std::string long_selection(20000, 'y');
        const struct {
            const char* name;
            const char* script;
            std::optional<json> payload;  // none: WebKit's own menu, no signal
        } cases[] = {
            {"link", "rightClick('inside')", json{{"link", url("/target")}, {"image", ""}, {"selection", ""}}},
            {"image", "rightClick('picture')", json{{"link", ""}, {"image", picture}, {"selection", ""}}},
            {"huge image", "rightClick('huge')", json{{"link", ""}, {"image", ""}, {"selection", ""}}},
            {"selection", "selectText('words'); rightClick('words')",
             json{{"link", ""}, {"image", ""}, {"selection", "Some words to select here"}}},
            {"long selection", "selectText('long'); rightClick('long')",
             json{{"link", ""}, {"image", ""}, {"selection", long_selection}}},
            // WebKit selects the word under the pointer between the button and the menu event.
            {"selection made by the click", "getSelection().removeAllRanges(); rightClick('words', () => selectText('words'))",
             json{{"link", ""}, {"image", ""}, {"selection", ""}}},
            {"selection changed by the click", "selectText('words'); rightClick('inside', () => selectText('inside'))",
             json{{"link", url("/target")}, {"image", ""}, {"selection", ""}}},
            {"text field", "rightClick('field')", std::nullopt},
            {"editable text", "rightClick('bold')", std::nullopt},
            {"not editable", "getSelection().removeAllRanges(); rightClick('fixed')",
             json{{"link", ""}, {"image", ""}, {"selection", ""}}},
            {"handled by the page", "rightClick('handled')", std::nullopt},
        };
        for (const auto& item : cases) {
            const std::size_t before = signals().size();
            const json prevented = eval(item.script);
            if (!item.payload) {
                settle();
                EXPECT_EQ(signals().size(), before) << item.name;
                // Left to the engine, unless the page took it.
                EXPECT_EQ(prevented, std::string(item.name) == "handled by the page") << item.name;
                continue;
            }
            EXPECT_EQ(prevented, true) << item.name;
            ASSERT_TRUE(wait_for_signals(before + 1)) << item.name;
            EXPECT_EQ(signals().back().path, "/menu") << item.name;
            EXPECT_EQ(keys_in_order(signals().back().value),
                      (std::vector<std::string>{"link", "image", "selection", "canGoBack", "canGoForward"}))
                << item.name;
            json expected = *item.payload;
            expected["canGoBack"] = history[0];
            expected["canGoForward"] = history[1];
            EXPECT_EQ(json::parse(signals().back().value), expected) << item.name;
        }

        // A listener the page adds on the window later still runs before the menu is taken, and
        // so can keep the menu for itself.
        act("window.addEventListener('contextmenu', e => e.preventDefault())");
        const std::size_t before = signals().size();
        EXPECT_EQ(eval("rightClick('inside')"), true);
        settle();
        EXPECT_EQ(signals().size(), before);

        EXPECT_EQ(eval("location.href"), url("/menu"));
        EXPECT_EQ(views().url_on_main(kViewLabel).value_or(""), url("/menu"));
    });
}

}  // namespace
}  // namespace browser::test
