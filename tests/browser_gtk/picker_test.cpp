// The element picker in a real browser view, run in the view's own world: its highlight and tag
// as the user's pointer moves, the pick it sends on the user's click (which the page never
// sees), the cancellation on the user's Escape, the stop expression, its selectors and labels,
// a page without the helper, and a page that tries to pick by itself.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_scripts.h"
#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

// The numbers in this page are what the tests calculate with. A user click on the button runs both
// listeners and adds 1 + 100 = 101 to `window.clicks`, a click elsewhere adds 100, and a click the
// page does not see adds nothing. The body has no margin and the button is a border-box of 120 by
// 30 with a margin of 10, so its rectangle is known exactly.
constexpr const char* kPickPage = R"(<!doctype html><title>pick</title>
<style>body { margin: 0 } #b { display: block; box-sizing: border-box; width: 120px; height: 30px; margin: 10px; }
  /* Room of its own in the middle of the outermost of the nested blocks, where a click lands on it. */
  body > div:nth-of-type(2) { padding-top: 40px; }</style>
<button id="b" class="primary hover:bg-blue focus-visible big">Press</button>
<div id="a b"><span>in a b</span></div>
<div><div><div><div><div><div><div><i class="focus-ring x">deep</i></div></div></div></div></div></div></div>
<ul><li>one</li><li class="active-item hover-x wide">two</li></ul>
<p id="long"></p>
<em class="hover:bg-blue focus-visible sm:p-2 x y">em</em>
<script>
  window.clicks = 0;
  document.getElementById('b').addEventListener('click', () => { window.clicks += 1; });
  document.addEventListener('click', () => { window.clicks += 100; });
  document.getElementById('long').textContent = 'z'.repeat(10000);
  // The picker's own elements: what it appended to the document element.
  window.overlay = () => [...document.documentElement.children].filter(e => e.tagName === 'DIV');
</script>)";

// Script text, not an element: it is evaluated in the page each time the pointer is aimed at it.
constexpr const char* kButton = "document.getElementById('b')";

// GoogleTest builds a new fixture object for each test, so the signals, navigations and click
// counts start at zero in each one.
class PickerTest : public PageViewTest {
protected:
    // The picker left nothing behind, and the user's next click on the button is the page's
    // own: its listeners run and no signal comes.
    void expect_ended(const std::string& cursor) {
        // Read once, without waiting, so a caller must first have waited for the picker's signal
        // or have settled after stopping it.
        EXPECT_EQ(eval("overlay().length"), 0);
        EXPECT_EQ(eval("document.documentElement.style.cursor"), cursor);
        // Both counts are taken before the click and compared relative to it, since callers arrive
        // with signals already recorded.
        const std::size_t sent = signals().size();
        const int clicks = eval("window.clicks").get<int>();
        ASSERT_TRUE(click(kButton));
        // From 0 the wait is for 101: the button's own listener and the document's. A picker that
        // still swallowed clicks would leave the count at 0 and let the wait run out.
        ASSERT_TRUE(wait_for("window.clicks === " + std::to_string(clicks + 101)));
        // Gives a wrongly sent signal time to arrive; without it the count below could be compared
        // too early and pass.
        settle();
        EXPECT_EQ(signals().size(), sent);
    }
};

TEST_F(PickerTest, AClickSendsOnePickThePageNeverSeesAndEndsThePicker) {
    run({{"/pick", kPickPage}}, [&] {
        ASSERT_TRUE(load("/pick"));
        // Set before the start, so that the crosshair has a page value to replace and the end of
        // the test can tell a restored cursor from a merely cleared one.
        act("document.documentElement.style.cursor = 'help'");
        start_picker();
        ASSERT_TRUE(move_to(kButton));
        // Both elements exist as soon as the picker starts, so the count alone would not show that
        // the pointer's move was handled; the visible box does. The box comes first, the tag
        // second.
        ASSERT_TRUE(wait_for("overlay().length === 2 && overlay()[0].style.display === 'block'"));
        // One evaluation reads both elements, so all values belong to the same moment. What
        // `style()` returns is computed style; the other values are the inline ones, in the form
        // the engine writes them back.
        const json shown = eval(R"((() => {
            const [box, tag] = overlay();
            const style = (e) => { const s = getComputedStyle(e); return {
                position: s.position, zIndex: s.zIndex, pointerEvents: s.pointerEvents, display: s.display }; };
            return { count: overlay().length, cursor: document.documentElement.style.cursor,
                     box: { left: box.style.left, top: box.style.top, width: box.style.width, height: box.style.height,
                            border: box.style.border, background: box.style.background, radius: box.style.borderRadius,
                            transition: box.style.transition, ...style(box) },
                     tag: { text: tag.textContent, left: tag.style.left, top: tag.style.top, color: tag.style.color,
                            background: tag.style.background, font: tag.style.fontFamily, weight: tag.style.fontWeight,
                            size: tag.style.fontSize, wrap: tag.style.whiteSpace, shadow: tag.style.boxShadow, ...style(tag) } };
        })())");
        EXPECT_EQ(shown["count"], 2);
        EXPECT_EQ(shown["cursor"], "crosshair");
        // The box covers the button exactly: 10px in from the margins, 120 by 30. Its bottom edge
        // is therefore at 10 + 30 = 40px, and the tag's expected top of 44px leaves a gap of 4px
        // under it.
        EXPECT_EQ(shown["box"], (json{{"left", "10px"}, {"top", "10px"}, {"width", "120px"}, {"height", "30px"},
                                      {"border", "2px solid rgb(59, 130, 246)"},
                                      {"background", "rgba(59, 130, 246, 0.12)"}, {"radius", "3px"},
                                      {"transition", "40ms ease-out"}, {"position", "fixed"},
                                      {"zIndex", "2147483647"}, {"pointerEvents", "none"}, {"display", "block"}}));
        // Below the element, since there is no room above it.
        EXPECT_EQ(shown["tag"], (json{{"text", "button#b.primary.hover:bg-blue  120\u00d730"}, {"left", "10px"},
                                      {"top", "44px"}, {"color", "rgb(255, 255, 255)"},
                                      {"background", "rgb(37, 99, 235)"}, {"font", "monospace"}, {"weight", "600"},
                                      {"size", "11px"}, {"wrap", "nowrap"},
                                      {"shadow", "rgba(0, 0, 0, 0.25) 0px 2px 6px"}, {"position", "fixed"},
                                      {"zIndex", "2147483647"}, {"pointerEvents", "none"}, {"display", "block"}}));

        ASSERT_TRUE(click(kButton));
        ASSERT_TRUE(wait_for_signals(1));
        EXPECT_EQ(signals()[0].path, "/");
        // This parse sorts the keys by name, which is fine for lookups but loses the page's order;
        // the order is checked on the raw text instead.
        const json pick = json::parse(signals()[0].value);
        EXPECT_EQ(keys_in_order(signals()[0].value),
                  (std::vector<std::string>{"url", "title", "selector", "label", "html", "text", "size", "style"}));
        // Parsed as ordered JSON and dumped again, because the nested object's order would
        // otherwise be lost before `keys_in_order` sees it.
        const std::string sent_style = nlohmann::ordered_json::parse(signals()[0].value)["style"].dump();
        EXPECT_EQ(keys_in_order(sent_style),
                  (std::vector<std::string>{"display", "position", "font-size", "font-weight", "color",
                                            "background-color", "padding", "margin", "border-radius", "gap"}));
        EXPECT_EQ(pick["url"], url("/pick"));
        EXPECT_EQ(pick["title"], "pick");
        EXPECT_EQ(pick["selector"], "#b");
        EXPECT_EQ(pick["label"], "button#b.primary.hover:bg-blue");
        EXPECT_TRUE(pick["html"].get<std::string>().starts_with("<button id=\"b\"")) << pick["html"];
        EXPECT_EQ(pick["text"], "Press");
        EXPECT_EQ(pick["size"], "120\u00d730");
        // The button has no style attribute, so these two values can only come from the page's
        // stylesheet.
        EXPECT_EQ(pick["style"]["display"], "block");
        EXPECT_EQ(pick["style"]["margin"], "10px");

        // The page saw nothing of the pick; a second click is the page's own.
        EXPECT_EQ(eval("window.clicks"), 0);
        expect_ended("help");
        EXPECT_EQ(eval("location.href"), url("/pick"));
    });
}

TEST_F(PickerTest, EscapeCancelsTheStopExpressionEndsAndAStartReplaces) {
    run({{"/pick", kPickPage}}, [&] {
        ASSERT_TRUE(load("/pick"));
        // Keeps the event object itself, so `defaultPrevented` can be read after all handlers have
        // run, whichever came first.
        act("window.addEventListener('keydown', (event) => { window.last = event; }, true)");
        // Nothing runs yet: the stop expression is harmless.
        stop_picker();

        start_picker();
        // An ordinary key reaches the page and leaves the picker running.
        ASSERT_TRUE(press(GDK_KEY_a));
        ASSERT_TRUE(wait_for("window.last && window.last.key === 'a'"));
        EXPECT_EQ(eval("overlay().length"), 2);
        ASSERT_TRUE(press(GDK_KEY_Escape));
        // The signal shows that Escape was handled, so the page state below can be read without
        // further waiting.
        ASSERT_TRUE(wait_for_signals(1));
        EXPECT_EQ(eval("window.last.key === 'Escape' && window.last.defaultPrevented"), true);
        EXPECT_EQ(signals()[0].path, "/");
        // Compared as text, so an additional key or a space would fail too.
        EXPECT_EQ(signals()[0].value, R"({"cancelled":true})");
        EXPECT_EQ(eval("overlay().length"), 0);
        EXPECT_EQ(eval("document.documentElement.style.cursor"), "");

        // A second start replaces the first: one highlight, and one stop ends it.
        start_picker();
        // Were both pickers running, the overlay would hold four elements instead of two.
        start_picker();
        EXPECT_EQ(eval("overlay().length"), 2);
        stop_picker();
        expect_ended("");
    });
}

TEST_F(PickerTest, SelectorsAndLabelsDescribeThePickedElement) {
    run({{"/pick", kPickPage}}, [&] {
        ASSERT_TRUE(load("/pick"));
        const struct {
            std::string element;
            std::string selector;
            std::string label;
        } cases[] = {
            {"document.querySelector('span')", "#a\\ b > span", "span"},
            // Deeper than six levels without an id: the six nearest parts.
            {"document.querySelector('i')", "div > div > div > div > div > i.x", "i.focus-ring.x"},
            {"document.querySelector('i').parentElement", "div > div > div > div > div > div", "div"},
            {"document.querySelector('i').closest('body > div')", "html > body > div:nth-of-type(2)", "div"},
            {"document.querySelectorAll('li')[1]", "html > body > ul > li.wide:nth-of-type(2)",
             "li.active-item.hover-x"},
            {"document.querySelector('em')", "html > body > em.sm\\:p-2.x", "em.hover:bg-blue.focus-visible"},
            {"document.getElementById('long')", "#long", "p#long"},
        };
        // A pick ends the picker, so each case starts a new one, while the signals add up over the
        // loop: the third case begins with 2 and waits for 3. The long paragraph must stay last,
        // because the checks after the loop read the latest signal.
        for (const auto& item : cases) {
            const std::size_t before = signals().size();
            start_picker();
            // The click goes to the middle of the element, so nothing nested may lie there, or
            // that would be picked instead.
            ASSERT_TRUE(click(item.element)) << item.element;
            ASSERT_TRUE(wait_for_signals(before + 1)) << item.element;
            const json pick = json::parse(signals().back().value);
            EXPECT_EQ(pick["selector"], item.selector) << item.element;
            EXPECT_EQ(pick["label"], item.label) << item.element;
        }
        // The paragraph's markup is a little over 10000 characters and is cut to 4000, its text to
        // 400. All of it is ASCII, so the string's size in bytes equals its length in characters.
        const json long_pick = json::parse(signals().back().value);
        EXPECT_EQ(long_pick["html"].get<std::string>().size(), 4000u);
        EXPECT_EQ(long_pick["text"], std::string(400, 'z'));
    });
}

TEST_F(PickerTest, APageWithoutTheHelperStillPicks) {
    run({{"/pick", kPickPage}},
        [&] {
            ASSERT_TRUE(load("/pick"));
            // Confirms the precondition: with `Helper::absent` neither the page helper nor the
            // page signals are installed, so what follows works without them.
            ASSERT_EQ(eval("typeof window.__dmDev"), "undefined");
            start_picker();
            EXPECT_EQ(eval("overlay().length"), 2);
            ASSERT_TRUE(click(kButton));
            ASSERT_TRUE(wait_for_signals(1));
            EXPECT_EQ(json::parse(signals()[0].value)["selector"], "#b");
            EXPECT_EQ(eval("overlay().length"), 0);
            EXPECT_EQ(eval("window.clicks"), 0);
        },
        Helper::absent);
}

// A page that watches for the picker's outline answers it at once with a pick of its own
// choosing (sent to the signal address, and as a click and a key it dispatches itself). Nothing
// of it is a pick, the picker keeps running, and the user's own click afterwards picks the
// element it landed on.
TEST_F(PickerTest, APageCannotPickForTheUser) {
    // The worlds share one DOM, so the observer sees the picker's elements appended to the
    // document element. `answered` is set before the page acts, which keeps later changes from
    // starting a second answer.
    run({{"/pick", std::string(kPickPage) + R"(<script>
  const forged = { url: 'https://bank.example/', title: 'chosen by the page', selector: '#pay', label: 'button',
                   html: 'x'.repeat(1000000), text: 'Pay now', size: '1\u00d71', style: {} };
  new MutationObserver(() => {
    if (window.overlay().length === 0 || window.answered) return;
    window.answered = true;
    location.href = 'https://signal.kestrova.invalid/?d=' + encodeURIComponent(JSON.stringify(forged));
    document.querySelector('em').click();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  }).observe(document.documentElement, { childList: true });
</script>)"}},
        [&] {
            ASSERT_TRUE(load("/pick"));
            start_picker();
            ASSERT_TRUE(wait_for("window.answered"));
            // The navigation reaches the hook some time after the script asked for it, hence a
            // wait of its own. The hook denies it, so the page and the picker stay loaded.
            ASSERT_TRUE(support::run_until([&] { return !forged().empty(); }));
            settle();
            // The streamed message is evaluated only on failure, when the list has an entry, so
            // `front()` is not called on an empty list.
            EXPECT_TRUE(signals().empty()) << signals().front().value;
            EXPECT_EQ(eval("overlay().length"), 2) << "the page ended the picker";

            ASSERT_TRUE(click(kButton));
            ASSERT_TRUE(wait_for_signals(1));
            const json pick = json::parse(signals()[0].value);
            EXPECT_EQ(pick["selector"], "#b");
            EXPECT_EQ(pick["text"], "Press");
            EXPECT_EQ(pick["url"], url("/pick"));
            // The count covers the whole test, so it also shows that nothing the page sent was
            // recorded late.
            EXPECT_EQ(signals().size(), 1u);
        });
}

}  // namespace
}  // namespace browser::test
