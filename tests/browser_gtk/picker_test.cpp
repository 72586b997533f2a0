// The element picker in a real browser view: its highlight and tag, the pick it sends on a
// click (which the page never sees), the cancellation on Escape, the stop expression, its
// selectors and labels, and a page without the helper's API.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_scripts.h"
#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

constexpr const char* kPickPage = R"(<!doctype html><title>pick</title>
<style>body { margin: 0 } #b { display: block; box-sizing: border-box; width: 120px; height: 30px; margin: 10px; }</style>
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

// The element's click, as the user's would come: the pointer moves onto it first.
std::string point_and_click(const std::string& element) {
    return "(() => { const target = " + element +
           "; target.dispatchEvent(new MouseEvent('mousemove', { bubbles: true })); target.click(); })()";
}

class PickerTest : public PageViewTest {
protected:
    // The picker left nothing behind, and the next click on the button is the page's own: its
    // listeners run and no signal comes.
    void expect_ended(const std::string& cursor) {
        EXPECT_EQ(eval("overlay().length"), 0);
        EXPECT_EQ(eval("document.documentElement.style.cursor"), cursor);
        EXPECT_EQ(eval("window.__dmDev.picker.stop"), nullptr);
        const std::size_t sent = signals().size();
        const int clicks = eval("window.clicks").get<int>();
        act("document.getElementById('b').click()");
        settle();
        EXPECT_EQ(signals().size(), sent);
        EXPECT_EQ(eval("window.clicks"), clicks + 101);
    }
};

TEST_F(PickerTest, AClickSendsOnePickThePageNeverSeesAndEndsThePicker) {
    run({{"/pick", kPickPage}}, [&] {
        ASSERT_TRUE(load("/pick"));
        act("document.documentElement.style.cursor = 'help'");
        act(picker_script(kSignalHost));
        const json shown = eval(R"((() => {
            const [box, tag] = overlay();
            const b = document.getElementById('b');
            b.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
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

        act("document.getElementById('b').click()");
        ASSERT_TRUE(wait_for_signals(1));
        EXPECT_EQ(signals()[0].path, "/");
        const json pick = json::parse(signals()[0].value);
        EXPECT_EQ(keys_in_order(signals()[0].value),
                  (std::vector<std::string>{"url", "title", "selector", "label", "html", "text", "size", "style"}));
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
        // Nothing runs yet: the stop expression is harmless.
        EXPECT_EQ(eval(kPickerStopExpression), nullptr);

        act(picker_script(kSignalHost));
        act("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))");
        EXPECT_EQ(eval("overlay().length"), 2);
        EXPECT_EQ(eval(R"((() => { const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
                                 document.body.dispatchEvent(e); return e.defaultPrevented; })())"),
                  true);
        ASSERT_TRUE(wait_for_signals(1));
        EXPECT_EQ(signals()[0].path, "/");
        EXPECT_EQ(signals()[0].value, R"({"cancelled":true})");
        EXPECT_EQ(eval("overlay().length"), 0);
        EXPECT_EQ(eval("document.documentElement.style.cursor"), "");

        // A second start replaces the first: one highlight, and one stop ends it.
        act(picker_script(kSignalHost));
        act(picker_script(kSignalHost));
        EXPECT_EQ(eval("overlay().length"), 2);
        EXPECT_EQ(eval("typeof window.__dmDev.picker.stop"), "function");
        act(kPickerStopExpression);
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
        for (const auto& item : cases) {
            const std::size_t before = signals().size();
            act(picker_script(kSignalHost));
            act(point_and_click(item.element));
            ASSERT_TRUE(wait_for_signals(before + 1)) << item.element;
            const json pick = json::parse(signals().back().value);
            EXPECT_EQ(pick["selector"], item.selector) << item.element;
            EXPECT_EQ(pick["label"], item.label) << item.element;
        }
        const json long_pick = json::parse(signals().back().value);
        EXPECT_EQ(long_pick["html"].get<std::string>().size(), 4000u);
        EXPECT_EQ(long_pick["text"], std::string(400, 'z'));
    });
}

TEST_F(PickerTest, APageWithoutTheApiStillPicksButCannotBeStoppedFromOutside) {
    run({{"/pick", kPickPage}},
        [&] {
            ASSERT_TRUE(load("/pick"));
            ASSERT_EQ(eval("typeof window.__dmDev"), "undefined");
            act(picker_script(kSignalHost));
            EXPECT_EQ(eval(kPickerStopExpression), nullptr);
            EXPECT_EQ(eval("overlay().length"), 2);
            act("document.getElementById('b').click()");
            ASSERT_TRUE(wait_for_signals(1));
            EXPECT_EQ(json::parse(signals()[0].value)["selector"], "#b");
            EXPECT_EQ(eval("overlay().length"), 0);
            EXPECT_EQ(eval("window.clicks"), 0);
        },
        Helper::absent);
}

}  // namespace
}  // namespace browser::test
