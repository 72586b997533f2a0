// The page context menu without a display: reading the page's description of the right-click
// target, the entries it gives, and the actions' ids.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/page_menu_items.h"
#include "browser/page_menu_popup.h"
#include "browser/page_menu_target.h"

namespace browser_menu {
namespace {

// One line per entry: "—" for a separator, else the title, with " (off)" when disabled.
std::vector<std::string> rendered(const shell::MenuList& menu) {
    std::vector<std::string> lines;
    // Each entry must be an item or a separator. The check below doesn't stop the walk, so an
    // entry of some third kind fails the test yet still adds a dash, and the later lines keep
    // their places in the comparison.
    for (const auto& entry : menu.items()) {
        if (const auto* item = entry.as<shell::MenuItem>()) {
            lines.push_back(item->text + (item->enabled ? "" : " (off)"));
        } else {
            EXPECT_NE(entry.as<shell::Separator>(), nullptr);
            lines.emplace_back("—");
        }
    }
    return lines;
}

// The entries a menu has when the target gives nothing of its own. Neither "Back" nor "Forward" is
// marked off, because a target whose flags are unset leaves both enabled; only an explicit false
// turns one off.
const std::vector<std::string> kPageOnly = {"Back", "Forward", "Reload", "—", "Open in System Browser",
                                            "Copy Page Address"};

// Takes its lines by value, so the caller's list is left alone. The separator between the two
// groups isn't added here: the caller ends its own lines with "—".
std::vector<std::string> then_page(std::vector<std::string> lines) {
    lines.insert(lines.end(), kPageOnly.begin(), kPageOnly.end());
    return lines;
}

// Each text goes through both readers. The strict one returns the target or the reason it can't be
// read; the lenient one returns the same target, or an empty one on any failure. Unknown keys are
// skipped whatever their value, and a null flag counts as unset, while a null text is an error.
TEST(PageMenuTarget, ReadsWhatThePageSentAndRefusesWhatItMustNot) {
    const struct {
        const char* text;
        std::optional<PageMenuTarget> target;  // none: unreadable
    } cases[] = {
        {R"({})", PageMenuTarget{}},
        {R"({"link":"https://a.test/","image":"data:image/png;base64,AA==","selection":" hi ",
             "canGoBack":true,"canGoForward":false})",
         PageMenuTarget{"https://a.test/", "data:image/png;base64,AA==", " hi ", true, false}},
        {R"({"canGoBack":null,"canGoForward":null})", PageMenuTarget{}},
        {R"({"selection":"x","extra":[1,{"a":null}],"other":null})", PageMenuTarget{"", "", "x", {}, {}}},
        // A text key given twice, or any other key.
        {R"({"link":"a","link":"b"})", std::nullopt},
        {R"({"extra":1,"extra":2})", std::nullopt},
        // Null or another type for a text key; a flag that is no boolean.
        {R"({"link":null})", std::nullopt},
        {R"({"image":5})", std::nullopt},
        {R"({"selection":["a"]})", std::nullopt},
        {R"({"canGoBack":"yes"})", std::nullopt},
        {R"({"canGoForward":0})", std::nullopt},
        // Not an object, not JSON, trailing text.
        {R"(["link"])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"link":"a"} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_page_menu_target(c.text);
        if (c.target) {
            // Has to stop the test on failure, since the next line dereferences the result. The
            // message calls error() only when the check has failed, which is when there is an
            // error to read.
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.target) << c.text;
            EXPECT_EQ(page_menu_target_or_empty(c.text), *c.target) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
            // One bad key empties the whole target; the keys that were readable aren't kept.
            EXPECT_EQ(page_menu_target_or_empty(c.text), PageMenuTarget{}) << c.text;
        }
    }
    // The messages name the record and where the fault is.
    EXPECT_EQ(read_page_menu_target(R"({"link":null})").error(),
              "invalid type: null, expected a string at line 1 column 12");
    // Columns count from 1 and point at the last character read: in {"image":5} the digit is the
    // tenth character, and in {"link":null} above the final "l" of null is the twelfth.
    EXPECT_EQ(read_page_menu_target(R"({"image":5})").error(), "invalid type: integer `5`, expected a string at line 1 column 10");
    // Column 0, because the wrong kind of value is noticed at its opening bracket, before that
    // character is counted.
    EXPECT_EQ(read_page_menu_target(R"([])").error(), "invalid type: sequence, expected struct PageMenuTarget at line 1 column 0");
    // Only the start is compared, which leaves the reported position free to change.
    EXPECT_TRUE(read_page_menu_target(R"({"link":"a","link":"b"})").error().starts_with("duplicate field `link`"));
}

// The groups come in a fixed order: link, image, selection, page. Each of the first three is
// present only when its part of the target is usable, and brings its own closing separator. A link
// counts when its scheme is http or https in either case; an inline picture must start with
// "data:image/" in lower case. A selection counts when something other than white space is in it,
// and U+2003, the three bytes in the table, is white space here.
TEST(PageMenuEntries, FollowTheTargetInTheirOrder) {
    // An inline picture can be saved, but gets neither a new tab nor "Copy Image Address", unlike
    // an image with a web address.
    const std::string png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const struct {
        const char* name;
        PageMenuTarget target;
        std::vector<std::string> lines;
    } cases[] = {
        {"plain page text", {}, kPageOnly},
        {"a web link",
         {.link = "https://example.test/a"},
         then_page({"Open Link in New Tab", "Open Link in System Browser", "Copy Link", "—"})},
        {"an upper-case scheme", {.link = "HTTP://example.test/"},
         then_page({"Open Link in New Tab", "Open Link in System Browser", "Copy Link", "—"})},
        {"a mail link", {.link = "mailto:someone@example.test"}, kPageOnly},
        {"a relative link", {.link = "/elsewhere"}, kPageOnly},
        {"a javascript link", {.link = "javascript:alert(1)"}, kPageOnly},
        {"a web image",
         {.image = "https://example.test/a.png"},
         then_page({"Open Image in New Tab", "Save Image to Downloads", "Copy Image Address", "—"})},
        {"an inline picture", {.image = png}, then_page({"Save Image to Downloads", "—"})},
        {"an inline picture spelt otherwise", {.image = "DATA:image/png;base64,AA=="}, kPageOnly},
        {"inline data that is no picture", {.image = "data:text/plain,hi"}, kPageOnly},
        {"a file image", {.image = "file:///tmp/a.png"}, kPageOnly},
        {"a selection", {.selection = "  some words\n"}, then_page({"Copy", "—"})},
        {"only white space selected", {.selection = " \n\t\r\xe2\x80\x83 "}, kPageOnly},
        {"cannot go back", {.can_go_back = false, .can_go_forward = true},
         {"Back (off)", "Forward", "Reload", "—", "Open in System Browser", "Copy Page Address"}},
        {"cannot go forward", {.can_go_back = true, .can_go_forward = false},
         {"Back", "Forward (off)", "Reload", "—", "Open in System Browser", "Copy Page Address"}},
        {"a linked web image with a selection",
         {.link = "https://example.test/", .image = "http://example.test/i.gif", .selection = "x",
          .can_go_back = false, .can_go_forward = false},
         {"Open Link in New Tab", "Open Link in System Browser", "Copy Link", "—", "Open Image in New Tab",
          "Save Image to Downloads", "Copy Image Address", "—", "Copy", "—", "Back (off)", "Forward (off)", "Reload",
          "—", "Open in System Browser", "Copy Page Address"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rendered(page_menu_entries(c.target)), c.lines) << c.name;
    }
    // An unreadable description (a null link here) still gives the page's own actions.
    EXPECT_EQ(rendered(page_menu_entries(page_menu_target_or_empty(R"({"link":null,"selection":"x"})"))), kPageOnly);
}

TEST(PageMenuEntries, ItemsAreNamedByTheirActionAndCarryNoAccelerator) {
    // Link, image and selection are all set so that the three optional groups appear together and
    // their twelve ids, page actions included, can be checked in one pass. Separators carry no id
    // and are passed over.
    const auto menu = page_menu_entries({.link = "https://a.test/", .image = "https://a.test/i.png", .selection = "s"});
    std::vector<std::string> ids;
    for (const auto& entry : menu.items()) {
        if (const auto* item = entry.as<shell::MenuItem>()) {
            ids.push_back(item->id);
            EXPECT_EQ(item->accelerator, std::nullopt) << item->id;
            // An item's id is the prefix followed by the action's id, so "browser-page-menu:copy"
            // gives "copy". substr only cuts by length and throws if the id is shorter than the
            // prefix; the text of the prefix is checked by the full list of ids below.
            const auto action = Action::from_id(std::string_view(item->id).substr(kItemPrefix.size()));
            ASSERT_TRUE(action.has_value()) << item->id;
            EXPECT_EQ(action->title(), item->text);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "browser-page-menu:open-link-tab", "browser-page-menu:open-link-system",
                       "browser-page-menu:copy-link", "browser-page-menu:open-image-tab", "browser-page-menu:save-image",
                       "browser-page-menu:copy-image-address", "browser-page-menu:copy", "browser-page-menu:back",
                       "browser-page-menu:forward", "browser-page-menu:reload", "browser-page-menu:open-page-system",
                       "browser-page-menu:copy-page-address"}));
}

TEST(PageMenuActions, AreFoundByTheirExactIdOnly) {
    // The cast relies on the enum's values running from 0 to kCount - 1 without gaps. A new action
    // has to keep that, and needs an id that leads back to it.
    for (std::size_t index = 0; index < Action::kCount; ++index) {
        const Action action(static_cast<Action::Value>(index));
        ASSERT_EQ(Action::from_id(action.id()), action) << action.id();
    }
    // Inspect has an id and a title like the others, though none of the menus expected above lists
    // it.
    EXPECT_EQ(Action::from_id("inspect"), Action(Action::inspect));
    EXPECT_EQ(Action(Action::inspect).title(), "Inspect Element");
    // Near misses: empty, wrong case, a space at either end, an id still carrying the item prefix,
    // a longer id and the mere beginning of one. No trimming or partial match is allowed.
    for (const char* other : {"", "Copy", "copy ", " copy", "browser-page-menu:copy", "copy-link-x", "open"}) {
        EXPECT_EQ(Action::from_id(other), std::nullopt) << other;
    }
}

// A native menu as the builder hands it over: what the pending target was when it popped up.
class RecordedMenu final : public shell::ContextMenu {
public:
    // Keeps references to the pending target and the log, so both must outlive the menu. Only the
    // outcome is owned.
    RecordedMenu(const PendingMenu& pending, std::vector<std::optional<Pending>>& seen, base::Status outcome)
        : pending_(pending), seen_(seen), outcome_(std::move(outcome)) {}
    base::Status pop_up() override {
        // Copied before the outcome is returned, so a popup that fails is logged too, with the
        // target as it stood at that moment.
        seen_.push_back(pending_.copy());
        return outcome_;
    }

private:
    const PendingMenu& pending_;
    std::vector<std::optional<Pending>>& seen_;
    base::Status outcome_;
};

// The target is remembered once the menu's items are built, before it pops up: a menu that
// cannot be built leaves the earlier target for a later selection; one that cannot pop up has
// already replaced it.
TEST(PageMenuPopup, RemembersTheTargetOnlyOnceItsMenuIsBuilt) {
    PendingMenu pending;
    std::vector<std::optional<Pending>> seen;
    // The entries of each builder call, including one whose build then fails.
    std::vector<std::vector<std::string>> built;
    // Makes a builder that can fail at either of two points: a failed build gives no menu at all,
    // while a failed pop gives a menu whose pop_up returns that error.
    const auto builder = [&](base::Result<void> build, base::Status pop) -> MenuBuilder {
        // build and pop are copied because they are parameters of the outer lambda and are gone
        // when the builder runs. The logs and the pending target belong to the test and are shared
        // by reference.
        return [&, build, pop](const shell::MenuList& entries) -> base::Result<std::unique_ptr<shell::ContextMenu>> {
            built.push_back(rendered(entries));
            if (!build) {
                return base::fail(build.error());
            }
            return std::make_unique<RecordedMenu>(pending, seen, pop);
        };
    };
    // Three different ids and targets, so that a comparison shows which one is remembered.
    const Pending first{"tab 1", {.link = "https://a.test/"}};
    const Pending second{"tab 2", {.selection = "words"}};
    const Pending third{"tab 3", {}};

    ASSERT_TRUE(popup_with(builder({}, {}), pending, first.browser_id, first.target));
    // pop_up already saw the first target, so it was stored before the menu was shown and not
    // after.
    EXPECT_EQ(seen, (std::vector<std::optional<Pending>>{first}));
    EXPECT_EQ(pending.copy(), first);

    const auto unbuilt = popup_with(builder(base::fail("no item"), {}), pending, second.browser_id, second.target);
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error(), "no item");
    // The second target's entries did reach the builder, so the failure came from building and not
    // from an earlier step.
    EXPECT_EQ(built.back(), then_page({"Copy", "—"}));
    EXPECT_EQ(seen.size(), 1u) << "nothing popped up";
    EXPECT_EQ(pending.copy(), first);

    const auto unshown = popup_with(builder({}, base::fail("not on screen")), pending, third.browser_id, third.target);
    ASSERT_FALSE(unshown);
    EXPECT_EQ(unshown.error(), "not on screen");
    // The third target was in place when pop_up ran, and the failure that followed doesn't bring
    // the first one back.
    EXPECT_EQ(seen.back(), third);
    EXPECT_EQ(pending.copy(), third);
}

}  // namespace
}  // namespace browser_menu
