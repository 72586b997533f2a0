/*
 * Checks the two steps from the desktop variable to a settings address: splitting the variable
 * into names, then taking the first name that has a page for the permission. Both are tables of
 * inputs and expected results.
 */
#include "desktop/os_permissions_settings_pages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(DesktopSettingsPages, ReadsTheDesktopListMostSpecificFirst) {
    struct Case {
        std::optional<std::string> variable;
        Names names;
    };
    // Order is kept and empty parts are dropped: ":Unity::KDE:" gives Unity, then KDE. Unset and
    // empty both give no names.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"KDE", {"KDE"}},
        {"ubuntu:GNOME", {"ubuntu", "GNOME"}},
        {":Unity::KDE:", {"Unity", "KDE"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_permissions::desktop_names(c.variable), c.names)
            << c.variable.value_or("(unset)");
    }
}

TEST(DesktopSettingsPages, TheFirstDesktopWithAPageForThePermissionWins) {
    struct Case {
        Names desktops;
        const char* id;
        std::optional<std::string> page;
    };
    // A desktop without a page is passed over, so GNOME before KDE still gives KDE's page. Case is
    // ignored for "kde", but the whole name must match, so "KDEX" finds nothing.
    const Case cases[] = {
        {{"KDE"}, "notifications", "systemsettings://kcm_notifications"},
        {{"kde"}, "microphone", "systemsettings://kcm_pulseaudio"},
        {{"Pantheon"}, "notifications", "settings://notifications"},
        {{"Pantheon", "KDE"}, "notifications", "settings://notifications"},
        {{"GNOME", "KDE"}, "notifications", "systemsettings://kcm_notifications"},
        {{"KDE"}, "automation", std::nullopt},
        {{"KDE"}, "clipboard", std::nullopt},
        {{"GNOME"}, "notifications", std::nullopt},
        {{"KDEX"}, "notifications", std::nullopt},
        {{}, "notifications", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_permissions::desktop_settings_page(c.desktops, c.id), c.page)
            << ::testing::PrintToString(c.desktops) << " " << c.id;
    }
}

}  // namespace
