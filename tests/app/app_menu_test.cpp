// The application menu on its model, without a display: the display name, the rewritten
// application menu and About item, where the zoom and help items go, Zoom In's key, and which
// items queue which desktop actions.

#include "app/app_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/display_name.h"

namespace {

using shell::MenuBar;
using shell::MenuEntry;
using shell::MenuItem;
using shell::PredefinedItem;
using shell::PredefinedKind;
using shell::Separator;
using shell::Submenu;

// ---- display name ----

TEST(DisplayAppName, KeepsWhatFollowsTheFirstSpaceOfTheProductName) {
    struct Case {
        const char* product;
        const char* display;
    };
    // What stands before the first space is replaced and the rest is kept, the space included.
    // "Trelk " therefore keeps its trailing space, and " Trelk Beta" has an empty first word, so
    // the whole name follows the new one.
    const Case cases[] = {
        {"Trelk", "Kestrova"},
        {"", "Kestrova"},
        {"Trelk Beta", "Kestrova Beta"},
        {"Trelk Code Beta", "Kestrova Code Beta"},
        {"Trelk ", "Kestrova "},
        {" Trelk Beta", "Kestrova Trelk Beta"},
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing spaces visible when a case fails.
        EXPECT_EQ(app::display_app_name(c.product), c.display) << '"' << c.product << '"';
    }
}

// ---- building blocks ----

PredefinedItem predefined(PredefinedKind kind, std::string text, std::optional<shell::AboutMetadata> about = {}) {
    // Without metadata the about field stays unset, which is how an About item looks before the
    // builder replaces it.
    return PredefinedItem{.kind = kind, .text = std::move(text), .about = std::move(about)};
}

// With no accelerator given the item has no key at all, as is expected of Zoom In until its key is
// set in a separate step.
MenuItem item(std::string id, std::string text, std::optional<std::string> accelerator = {}) {
    return MenuItem{.id = std::move(id), .text = std::move(text), .enabled = true, .accelerator = std::move(accelerator)};
}

Submenu submenu(std::string text, std::vector<MenuEntry> entries) {
    return Submenu(std::move(text), true, std::move(entries));
}

// Builds the metadata expected on a replaced About item. The version must equal the one the test
// passes to build_application_menu, or every case with a replaced About item would fail.
shell::AboutMetadata about(std::string name, std::optional<std::string> publisher = {},
                           std::optional<std::string> copyright = {}) {
    shell::AboutMetadata metadata;
    metadata.name = std::move(name);
    metadata.version = "0.3.10";
    // A publisher becomes a list of one author. Without one the list stays unset, which is not the
    // same as an empty list.
    if (publisher) {
        metadata.authors = std::vector<std::string>{*publisher};
    }
    metadata.copyright = std::move(copyright);
    return metadata;
}

// Zoom In has no key here while its two neighbours do: the builder leaves it out and
// set_menu_key_equivalent adds it later. Giving it one here would break the expected bars and the
// final comparison in the key test.
std::vector<MenuEntry> zoom_items() {
    return {item("view-zoom-in", "Zoom In"), item("view-zoom-out", "Zoom Out", "CmdOrCtrl+-"),
            item("view-zoom-reset", "Actual Size", "CmdOrCtrl+0")};
}

// Expected content of a "View" menu that already existed: the zoom items come first, then a
// separator, then the old items. The separator is there even when the old list is empty, while a
// newly added "View" holds zoom_items() alone.
std::vector<MenuEntry> zoom_items_then(std::vector<MenuEntry> old_items) {
    auto entries = zoom_items();
    entries.emplace_back(Separator{});
    entries.insert(entries.end(), old_items.begin(), old_items.end());
    return entries;
}

std::vector<MenuEntry> help_items() {
    return {item("help-walkthroughs", "Walkthroughs\u2026"), item("help-feedback", "Send Feedback or Report a Bug\u2026")};
}

// A readable listing, so that a failed comparison shows what differs.
void describe(std::ostream& out, const std::vector<MenuEntry>& entries, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const auto& entry : entries) {
        out << indent;
        // The entry is tried as one kind after another, and a null pointer means it is another
        // kind. What is left at the end is listed as a separator, so a new kind of entry needs its
        // own branch here or it would be shown wrongly.
        if (const auto* sub = entry.as<Submenu>()) {
            out << "submenu \"" << sub->text << '"' << (sub->enabled ? "" : " disabled") << '\n';
            // Nested submenus are listed one level deeper, two more spaces of indent per level.
            describe(out, sub->items(), depth + 1);
        } else if (const auto* normal = entry.as<MenuItem>()) {
            out << "item " << normal->id << " \"" << normal->text << '"' << (normal->enabled ? "" : " disabled")
                << (normal->accelerator ? " key=" + *normal->accelerator : "") << '\n';
        } else if (const auto* pre = entry.as<PredefinedItem>()) {
            // The kind is printed as its number in the enumeration, so two predefined items with
            // the same text but different kinds still give different lines.
            out << "predefined " << static_cast<int>(pre->kind) << " \"" << pre->text << '"';
            if (pre->about) {
                const auto& a = *pre->about;
                // An unset field shows as "-" and an empty author list as "[]", so the two can be
                // told apart. Authors after the first are not printed.
                out << " about{name=" << a.name.value_or("-") << " version=" << a.version.value_or("-")
                    << " authors=" << (a.authors ? (a.authors->empty() ? "[]" : a.authors->front()) : "-")
                    << " copyright=" << a.copyright.value_or("-") << '}';
            }
            out << '\n';
        } else {
            out << "separator\n";
        }
    }
}

std::string describe(const MenuBar& bar) {
    std::ostringstream out;
    describe(out, bar.items(), 0);
    return out.str();
}

// ---- the bar the program builds ----

struct BarCase {
    // Serves as the suffix of the test's name too, so it must be unique in the list and made of
    // characters GoogleTest accepts there, such as letters and digits.
    const char* name;
    MenuBar input;
    std::string product;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
    MenuBar expected;
};

// GoogleTest finds this overload through the namespace of the argument's type. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }

// Renaming concerns the predefined items of the first entry, and only if that entry is a submenu.
// The product name is replaced wherever it occurs in a text, so "Trelk Studio, quit Trelk Studio"
// changes twice, and ordinary items keep theirs. An About item gets metadata when its text is
// exactly "About " and the name; "About Trelk " with a trailing space is merely renamed. An empty
// product name changes no text.
std::vector<BarCase> bar_cases() {
    // Placement goes by exact title, and the first match receives the items. In "View" they go to
    // the front, in "Help" to the end. A missing menu is appended after the existing ones, "View"
    // before "Help" when both are missing, so a bar that has only "Help" ends with "View". Titles
    // such as "view" or "Help " do not match and stay untouched.
    return {
        {"DefaultBarWithTheDisplayNameAsProduct",
         shell::default_menu_bar("Kestrova"),
         "Kestrova",
         std::nullopt,
         std::nullopt,
         // Texts stay, but About is still replaced by one with the metadata, at its place.
         MenuBar({
             submenu("Kestrova", {predefined(PredefinedKind::about, "About Kestrova", about("Kestrova")), Separator{},
                                  predefined(PredefinedKind::hide, "Hide Kestrova"),
                                  predefined(PredefinedKind::hide_others, "Hide Others"),
                                  predefined(PredefinedKind::show_all, "Show All"), Separator{},
                                  predefined(PredefinedKind::quit, "Quit Kestrova")}),
             submenu("Edit", {predefined(PredefinedKind::undo, "Undo"), predefined(PredefinedKind::redo, "Redo"),
                              Separator{}, predefined(PredefinedKind::cut, "Cut"),
                              predefined(PredefinedKind::copy, "Copy"), predefined(PredefinedKind::paste, "Paste"),
                              predefined(PredefinedKind::select_all, "Select All")}),
             submenu("View", zoom_items_then({predefined(PredefinedKind::fullscreen, "Toggle Full Screen")})),
             submenu("Window", {predefined(PredefinedKind::minimize, "Minimize"),
                                predefined(PredefinedKind::close_window, "Close Window")}),
             submenu("Help", help_items()),
         })},
        {"OtherProductNameBecomesTheDisplayNameEverywhereInTheAppMenu",
         MenuBar({submenu("Trelk Studio",
                          {item("settings", "Trelk Studio Settings"),
                           predefined(PredefinedKind::hide, "Hide Trelk Studio"), Separator{},
                           predefined(PredefinedKind::about, "About Trelk Studio"),
                           predefined(PredefinedKind::quit, "Trelk Studio, quit Trelk Studio")}),
                  submenu("Help", {item("docs", "Docs")})}),
         "Trelk Studio",
         "Trelk Labs",
         "© Trelk Labs",
         // Only predefined items are rewritten; the submenu's own title is not an item.
         MenuBar({submenu("Trelk Studio",
                          {item("settings", "Trelk Studio Settings"),
                           predefined(PredefinedKind::hide, "Hide Kestrova Studio"), Separator{},
                           predefined(PredefinedKind::about, "About Kestrova Studio",
                                      about("Kestrova Studio", "Trelk Labs", "© Trelk Labs")),
                           predefined(PredefinedKind::quit, "Kestrova Studio, quit Kestrova Studio")}),
                  submenu("Help", {item("docs", "Docs"), help_items()[0], help_items()[1]}),
                  // After the existing Help menu, and without a separator.
                  submenu("View", zoom_items())})},
        {"AboutWithMoreAfterTheNameIsOnlyRenamed",
         MenuBar({submenu("Trelk", {predefined(PredefinedKind::about, "About Trelk\u2026"),
                                    predefined(PredefinedKind::about, "About Trelk ")})}),
         "Trelk",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("Trelk", {predefined(PredefinedKind::about, "About Kestrova\u2026"),
                                    predefined(PredefinedKind::about, "About Kestrova ")}),
                  submenu("View", zoom_items()), submenu("Help", help_items())})},
        {"NameMatchIsCaseSensitive",
         MenuBar({submenu("Trelk", {predefined(PredefinedKind::about, "About trelk")})}),
         "Trelk",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("Trelk", {predefined(PredefinedKind::about, "About trelk")}),
                  submenu("View", zoom_items()), submenu("Help", help_items())})},
        {"FirstEntryNotASubmenuLeavesTheTextsAlone",
         MenuBar({item("about", "About Trelk"), submenu("Trelk", {predefined(PredefinedKind::about, "About Trelk")})}),
         "Trelk",
         std::nullopt,
         std::nullopt,
         MenuBar({item("about", "About Trelk"), submenu("Trelk", {predefined(PredefinedKind::about, "About Trelk")}),
                  submenu("View", zoom_items()), submenu("Help", help_items())})},
        {"TitlesDifferingInCaseOrByATrailingSpaceAreOtherMenus",
         MenuBar({submenu("view", {item("a", "A")}), submenu("View ", {item("b", "B")}),
                  submenu("help", {item("c", "C")}), submenu("Help ", {})}),
         "Kestrova",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("view", {item("a", "A")}), submenu("View ", {item("b", "B")}),
                  submenu("help", {item("c", "C")}), submenu("Help ", {}), submenu("View", zoom_items()),
                  submenu("Help", help_items())})},
        {"OnlyTheFirstViewAndHelpReceiveItems",
         MenuBar({submenu("Help", {}), submenu("View", {}), submenu("View", {item("x", "X")}), submenu("Help", {})}),
         "Kestrova",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("Help", help_items()), submenu("View", zoom_items_then({})),
                  submenu("View", {item("x", "X")}), submenu("Help", {})})},
        {"EmptyBarGetsViewThenHelp",
         MenuBar(),
         "Kestrova",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("View", zoom_items()), submenu("Help", help_items())})},
        {"EmptyProductNameRewritesNothing",
         MenuBar({submenu("", {predefined(PredefinedKind::about, "About "), predefined(PredefinedKind::quit, "Quit")})}),
         "",
         std::nullopt,
         std::nullopt,
         MenuBar({submenu("", {predefined(PredefinedKind::about, "About "), predefined(PredefinedKind::quit, "Quit")}),
                  submenu("View", zoom_items()), submenu("Help", help_items())})},
    };
}

// The fixture has no state of its own and exists to tie the parameter type to the tests.
class ApplicationMenuBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ApplicationMenuBar, IsTheDefaultBarAdjustedForTheProgram) {
    const BarCase& c = GetParam();
    auto built = app::build_application_menu(c.input, c.product, "0.3.10", c.publisher, c.copyright);
    // An ASSERT is needed because the lines below dereference the result; a failed build ends the
    // case here and prints its error.
    ASSERT_TRUE(built.has_value()) << built.error();
    // The listings are compared first because a mismatch prints as readable lines. The direct
    // comparison after it does not depend on what the listing prints.
    EXPECT_EQ(describe(*built), describe(c.expected));
    EXPECT_TRUE(*built == c.expected);
}

// The last argument names each test after its case instead of its index, so a failure reads as
// ".../EmptyBarGetsViewThenHelp" and can be picked by a filter.
INSTANTIATE_TEST_SUITE_P(Bars, ApplicationMenuBar, ::testing::ValuesIn(bar_cases()),
                         [](const ::testing::TestParamInfo<BarCase>& param_info) { return std::string(param_info.param.name); });

// ---- Zoom In's key ----

struct KeyCase {
    const char* name;
    MenuBar bar;
    // The failure, or none when Zoom In of the first "View" gets the key.
    std::optional<std::string> error;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

// The lookup fails at the first thing missing, and the message names it: the bar itself, an entry
// titled "View", that entry being a submenu, then an item reading "Zoom In" directly inside it.
// Titles decide, not ids, so the "view-zoom-in" item under "Edit" is no help. The first entry
// titled "View" settles the matter even if a proper submenu of that title follows, and neither
// "Zoom in" nor a nested "Zoom In" is accepted.
std::vector<KeyCase> key_cases() {
    // The first two bars come from the builder, so they also show that its output is fit for the
    // key step, whether "View" was there already or had to be added.
    return {
        {"ProgramsOwnBar",
         *app::build_application_menu(shell::default_menu_bar("Kestrova"), "Kestrova", "0.3.10", {}, {}),
         std::nullopt},
        {"ViewAddedAtTheEnd", *app::build_application_menu(MenuBar(), "Kestrova", "0.3.10", {}, {}), std::nullopt},
        {"EmptyBar", MenuBar(), "native menu item not found: main menu"},
        {"NoView", MenuBar({submenu("Edit", {item("view-zoom-in", "Zoom In")})}), "native menu item not found: View"},
        {"LowerCaseView", MenuBar({submenu("view", zoom_items())}), "native menu item not found: View"},
        {"FirstViewIsNoSubmenu", MenuBar({item("view", "View"), submenu("View", zoom_items())}),
         "native menu item not found: View submenu"},
        {"ViewWithoutZoomIn", MenuBar({submenu("View", {item("view-zoom-out", "Zoom Out"), item("x", "Zoom in")})}),
         "native menu item not found: Zoom In"},
        {"ZoomInOnlyNestedDeeper", MenuBar({submenu("View", {submenu("Zoom", zoom_items())})}),
         "native menu item not found: Zoom In"},
    };
}

class ZoomInKey : public ::testing::TestWithParam<KeyCase> {};

// Finds the item by a search of its own, so the test does not rely on the function it checks. The
// pointer refers into the bar passed in and stays usable only as long as that bar and its entries
// do.
MenuItem* zoom_in_of_first_view(MenuBar& bar) {
    auto* view = bar.find_submenu("View");
    if (view == nullptr) {
        return nullptr;
    }
    for (auto& entry : view->items()) {
        // Entries of other kinds give null and are skipped, and submenus are not searched, in line
        // with the nested case above.
        if (auto* normal = entry.as<MenuItem>(); normal != nullptr && normal->text == "Zoom In") {
            return normal;
        }
    }
    return nullptr;
}

TEST_P(ZoomInKey, IsSetOnZoomInOfTheViewMenuOrNamesWhatIsMissing) {
    // A copy is needed because the parameter is const and the call edits the bar in place.
    KeyCase c = GetParam();
    const MenuBar before = c.bar;
    const auto status = app::set_menu_key_equivalent(c.bar);
    // Failure cases end inside this branch. The bar must then equal the copy taken before the
    // call, so a setup that fails leaves no partial change behind.
    if (c.error) {
        ASSERT_FALSE(status.has_value());
        EXPECT_EQ(status.error(), *c.error);
        EXPECT_TRUE(c.bar == before);
        return;
    }
    ASSERT_TRUE(status.has_value()) << status.error();
    MenuItem* zoom_in = zoom_in_of_first_view(c.bar);
    // Stops the case before the pointer is used, should the call report success on a bar without
    // the item.
    ASSERT_NE(zoom_in, nullptr);
    EXPECT_EQ(zoom_in->accelerator, "CmdOrCtrl+Plus");
    // Nothing else changed.
    zoom_in->accelerator.reset();
    // Removing the key undoes the one permitted change, which works because Zoom In starts without
    // a key. Any other difference from the earlier copy would then show here.
    EXPECT_TRUE(c.bar == before);
}

INSTANTIATE_TEST_SUITE_P(Bars, ZoomInKey, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& param_info) { return std::string(param_info.param.name); });

// The bar is built like the one in ProgramsOwnBar, which gets its key without trouble, so the
// thread is the only reason left for the call to fail.
TEST(ZoomInKeyOffTheMainThread, FailsAndLeavesTheBarAlone) {
    auto bar = *app::build_application_menu(shell::default_menu_bar("Kestrova"), "Kestrova", "0.3.10", {}, {});
    const MenuBar before = bar;
    base::Status status;
    // Joining at once makes the captured references valid for the thread's whole life and lets
    // status and bar be read afterwards without a race. Destroying the thread unjoined would
    // terminate the program.
    std::thread([&] { status = app::set_menu_key_equivalent(bar); }).join();
    ASSERT_FALSE(status.has_value());
    // The exact text tells this refusal from the "not found" failures of the lookup.
    EXPECT_EQ(status.error(), "native menu setup must run on the main thread");
    EXPECT_TRUE(bar == before);
}

// ---- item ids → desktop actions ----

TEST(ApplicationMenuActions, EachAddedItemQueuesItsActionAndOtherIdsNothing) {
    struct Case {
        const char* id;
        const char* action;  // the action's JSON, or null for none
    };
    // Ids match exactly: a different case or a trailing space finds nothing. "zoom-in" is the type
    // inside an action, not an item id, and the ids with tray or browser prefixes give no action
    // here either.
    const Case cases[] = {
        {"view-zoom-in", R"({"type":"zoom-in"})"},
        {"view-zoom-out", R"({"type":"zoom-out"})"},
        {"view-zoom-reset", R"({"type":"zoom-reset"})"},
        {"help-walkthroughs", R"({"type":"open-walkthroughs"})"},
        {"help-feedback", R"({"type":"open-feedback"})"},
        {"", nullptr},
        {"View-Zoom-In", nullptr},
        {"view-zoom-in ", nullptr},
        {"tray-settings", nullptr},
        {"zoom-in", nullptr},
        {"browser-page-menu:copy", nullptr},
    };
    for (const auto& c : cases) {
        const auto action = app::app_menu_action_for(c.id);
        if (c.action == nullptr) {
            EXPECT_FALSE(action.has_value()) << '"' << c.id << '"';
        } else {
            // A missing action ends the whole test at that case, since the next line dereferences
            // it. The EXPECT in the other branch lets the loop go on.
            ASSERT_TRUE(action.has_value()) << c.id;
            // dump() without arguments writes compact JSON, which is why the expected texts have
            // no spaces.
            EXPECT_EQ(app::to_json(*action).dump(), c.action) << c.id;
        }
    }
}

}  // namespace
