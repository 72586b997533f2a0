// The page signals in a real browser view: the application's shortcuts and the right-click
// payload reach the program from the view's own world, on the user's own keys and clicks only,
// while keys and menus the program does not take stay the page's. Whatever the page does by
// itself (events it dispatches, navigations to the signal host, from its top frame or a frame
// inside it) signals nothing.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

using PageHelperSignalsTest = PageViewTest;

constexpr GdkModifierType kControl = GDK_CONTROL_MASK;

GdkModifierType with(GdkModifierType a, GdkModifierType b) { return static_cast<GdkModifierType>(a | b); }

TEST_F(PageHelperSignalsTest, AllowedShortcutsSignalTheirCombinationAndOthersReachThePage) {
    run({{"/keys", R"(<!doctype html><title>keys</title><p>keys</p>
            <script>
              window.seen = 0;
              document.addEventListener('keydown', () => { window.seen += 1; });
              // Runs on the window after the shortcut listener, which ends the event there when
              // it takes it.
              window.addEventListener('keydown', (event) => { window.last = event; }, true);
            </script>)"}},
        [&] {
            ASSERT_TRUE(load("/keys"));
            const struct {
                const char* name;
                guint keyval;
                GdkModifierType modifiers;
                std::optional<std::string> combination;  // none: the page gets the key
            } cases[] = {
                {"control f", GDK_KEY_f, kControl, "f"},
                {"control alt shift g", GDK_KEY_g, with(with(kControl, GDK_SHIFT_MASK), GDK_MOD1_MASK), std::nullopt},
                // The physical key counts, whatever the layout prints on it.
                {"control shift =", GDK_KEY_equal, with(kControl, GDK_SHIFT_MASK), "shift+="},
                {"f alone", GDK_KEY_f, {}, std::nullopt},
                {"control q", GDK_KEY_q, kControl, std::nullopt},
                {"control F5", GDK_KEY_F5, kControl, std::nullopt},
                {"control alt j", GDK_KEY_j, with(kControl, GDK_MOD1_MASK), "alt+j"},
                {"control shift r", GDK_KEY_r, with(kControl, GDK_SHIFT_MASK), "shift+r"},
                {"control 0", GDK_KEY_0, kControl, "0"},
                {"control [", GDK_KEY_bracketleft, kControl, "["},
                {"control /", GDK_KEY_slash, kControl, "/"},
                {"control -", GDK_KEY_minus, kControl, "-"},
            };
            for (const auto& item : cases) {
                const std::size_t before = signals().size();
                act("window.seen = 0; window.last = null;");
                ASSERT_TRUE(press(item.keyval, item.modifiers)) << item.name;
                ASSERT_TRUE(wait_for("window.last")) << item.name << ": the page got no key";
                if (item.combination) {
                    ASSERT_TRUE(wait_for_signals(before + 1)) << item.name;
                    EXPECT_EQ(signals().back().path, "/key") << item.name;
                    EXPECT_EQ(signals().back().value, *item.combination) << item.name;
                } else {
                    settle();
                    EXPECT_EQ(signals().size(), before) << item.name;
                }
                const json outcome = eval("({ seen: window.seen, prevented: window.last.defaultPrevented })");
                EXPECT_EQ(outcome, (json{{"seen", item.combination ? 0 : 1}, {"prevented", item.combination.has_value()}}))
                    << item.name;
            }
            EXPECT_EQ(eval("location.href"), url("/keys"));
            EXPECT_TRUE(forged().empty());
        });
}

// A selectable text, an image of more than 500,000 characters, a long text and targets the menu
// leaves alone: fields, editable text and an element whose page handles the menu itself.
constexpr const char* kMenuPage = R"(<!doctype html><title>menu</title>
<style>
  body { margin: 0; font: 14px monospace; }
  p, a, div, input { display: block; margin: 4px; }
  img { display: block; width: 40px; height: 40px; }
  #long { word-break: break-all; }
  #words { display: inline-block; }
</style>
<p id="words">Some words to select here</p>
<a id="link" href="/target"><span id="inside">link text</span></a>
<img id="picture" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
<img id="huge">
<input id="field" value="typed">
<div contenteditable id="editor"><b id="bold">edit</b></div>
<div contenteditable="false" id="fixed">fixed</div>
<div id="handled">handled</div>
<p id="long"></p>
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
  // The menu event as the page saw it.
  window.addEventListener('contextmenu', (event) => { window.menu = event; }, true);
</script>)";

TEST_F(PageHelperSignalsTest, RightClicksSendTheMenuPayloadUnlessThePageOrAFieldKeepsTheMenu) {
    run({{"/menu", kMenuPage}}, [&] {
        ASSERT_TRUE(load("/menu"));
        const json history = eval("'navigation' in window ? [navigation.canGoBack, navigation.canGoForward] : [null, null]");
        const std::string picture = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
        const auto element = [](const std::string& id) { return "document.getElementById('" + id + "')"; };
        const struct {
            const char* name;
            const char* selection;  // run first
            std::string target;
            std::optional<json> payload;  // none: no signal
            // WebKit's own menu is offered (last: the test takes the engine's menu without
            // showing it, after which the engine offers its menu on every right-click)
            bool engine_menu;
        } cases[] = {
            {"link", "getSelection().removeAllRanges()", element("inside"),
             json{{"link", url("/target")}, {"image", ""}, {"selection", ""}}, false},
            {"image", "getSelection().removeAllRanges()", element("picture"),
             json{{"link", ""}, {"image", picture}, {"selection", ""}}, false},
            {"huge image", "getSelection().removeAllRanges()", element("huge"),
             json{{"link", ""}, {"image", ""}, {"selection", ""}}, false},
            {"selection", "selectText('words')", element("words"),
             json{{"link", ""}, {"image", ""}, {"selection", "Some words to select here"}}, false},
            {"long selection", "selectText('long')", element("long"),
             json{{"link", ""}, {"image", ""}, {"selection", std::string(20000, 'y')}}, false},
            {"not editable", "getSelection().removeAllRanges()", element("fixed"),
             json{{"link", ""}, {"image", ""}, {"selection", ""}}, false},
            {"handled by the page", "getSelection().removeAllRanges()", element("handled"), std::nullopt, false},
            {"text field", "getSelection().removeAllRanges()", element("field"), std::nullopt, true},
            {"editable text", "getSelection().removeAllRanges()", element("bold"), std::nullopt, true},
        };
        for (const auto& item : cases) {
            const std::size_t before = signals().size();
            const int menus = engine_menus();
            act(std::string(item.selection) + "; window.menu = null;");
            ASSERT_TRUE(click(item.target, 3)) << item.name;
            ASSERT_TRUE(wait_for("window.menu")) << item.name << ": no menu event";
            if (!item.payload) {
                settle();
                EXPECT_EQ(signals().size(), before) << item.name;
                EXPECT_EQ(engine_menus(), menus + (item.engine_menu ? 1 : 0)) << item.name;
                continue;
            }
            ASSERT_TRUE(wait_for_signals(before + 1)) << item.name;
            EXPECT_EQ(eval("window.menu.defaultPrevented"), true) << item.name;
            EXPECT_EQ(engine_menus(), menus) << item.name;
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
        act("window.addEventListener('contextmenu', e => e.preventDefault()); window.menu = null;");
        const std::size_t before = signals().size();
        ASSERT_TRUE(click(element("inside"), 3));
        ASSERT_TRUE(wait_for("window.menu"));
        settle();
        EXPECT_EQ(signals().size(), before);

        EXPECT_EQ(eval("location.href"), url("/menu"));
        EXPECT_EQ(views().url_on_main(kViewLabel).value_or(""), url("/menu"));
    });
}

// What an attacking page does to act for the user: it dispatches the keys and the right-click
// itself, calls the signal address from its top frame and from a frame inside it, and replaces
// the built-ins the signals would go through. None of it signals, every navigation to the signal
// host is refused, and the user's own key and right-click afterwards still do.
TEST_F(PageHelperSignalsTest, NothingThePageDoesByItselfSignals) {
    run({{"/attack", R"(<!doctype html><title>attack</title>
<p id="words">words</p><iframe id="frame" src="/frame"></iframe>
<script>
  const pause = () => new Promise((resolve) => setTimeout(resolve, 50));
  window.attack = async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyW', key: 'w', ctrlKey: true, bubbles: true }));
    document.body.dispatchEvent(new MouseEvent('contextmenu', { button: 2, bubbles: true, cancelable: true }));
    location.href = 'https://signal.kestrova.invalid/key?k=w';
    await pause();
    location.href = 'https://signal.kestrova.invalid/menu?d=' +
      encodeURIComponent(JSON.stringify({ link: '', image: 'data:image/png;base64,' + 'A'.repeat(6000000), selection: '' }));
    await pause();
    document.getElementById('frame').contentWindow.postMessage('go', '*');
  };
  // Were the page able to reach the channel, it would find it under these names.
  window.reached = typeof window.webkit === 'object' && !!window.webkit.messageHandlers &&
                   !!window.webkit.messageHandlers.kestrova;
</script>)"},
         {"/frame", R"(<!doctype html><title>frame</title><script>
  addEventListener('message', () => {
    location.href = 'https://signal.kestrova.invalid/key?k=t';
    setTimeout(() => { top.location.href = 'https://signal.kestrova.invalid/key?k=d'; }, 50);
  });
</script>)"}},
        [&] {
            ASSERT_TRUE(load("/attack"));
            ASSERT_TRUE(wait_for("document.getElementById('frame').contentDocument.title === 'frame'"));
            EXPECT_EQ(eval("window.reached"), false) << "the page reaches the signal channel";
            act("attack()");
            ASSERT_TRUE(support::run_until([&] { return forged().size() >= 4; })) << forged().size();
            settle();
            EXPECT_TRUE(signals().empty()) << signals().front().path << " " << signals().front().value;
            EXPECT_EQ(eval("location.href"), url("/attack"));
            EXPECT_EQ(eval("document.getElementById('frame').contentWindow.location.href"), url("/frame"));

            // The user's own key and right-click are still heard.
            ASSERT_TRUE(press(GDK_KEY_w, kControl));
            ASSERT_TRUE(wait_for_signals(1));
            EXPECT_EQ(signals()[0].path, "/key");
            EXPECT_EQ(signals()[0].value, "w");
            ASSERT_TRUE(click("document.getElementById('words')", 3));
            ASSERT_TRUE(wait_for_signals(2));
            EXPECT_EQ(signals()[1].path, "/menu");
            EXPECT_EQ(json::parse(signals()[1].value)["image"], "");
        });
}

}  // namespace
}  // namespace browser::test
