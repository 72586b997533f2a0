/*
 * Checks which folder downloads go to, using a temporary home and a made-up environment. The
 * folder comes from XDG_DOWNLOAD_DIR in user-dirs.dirs, looked up in the configuration home, and
 * falls back to Downloads in the home folder when the entry is missing or unusable. Without a home
 * there is no fallback, only an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "browser/downloads.h"
#include "home_fixture.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(DownloadsDir, TheFolderTheDesktopConfiguresElseHomeDownloads) {
    // Only a quoted value that is absolute or starts with $HOME as a whole name counts. A trailing
    // slash is dropped, and a value naming the home itself gives the fallback. The junk case needs
    // the s suffix, as its zero byte would otherwise cut the text short.
    const struct {
        const char* what;
        std::optional<std::string> user_dirs;  // the content of ~/.config/user-dirs.dirs
        std::string expected;                  // "~" stands for the home folder
    } cases[] = {
        {"no file", std::nullopt, "~/Downloads"},
        {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "~/Téléchargements"},
        {"as xdg-user-dirs writes it",
         "# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Fetched/\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "~/Fetched"},
        {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"blanks around and escapes", "  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"  # mine\n", "~/My \"Files\""},
        {"the last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/One\"\nXDG_DOWNLOAD_DIR=\"$HOME/Two\"\n", "~/Two"},
        {"home itself means none", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "~/Downloads"},
        {"home itself, absolute", "XDG_DOWNLOAD_DIR=\"~\"\n", "~/Downloads"},  // "~" written out below
        {"relative is not a folder", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", "~/Downloads"},
        {"$HOMEX is not $HOME", "XDG_DOWNLOAD_DIR=\"$HOMEX/d\"\n", "~/Downloads"},
        {"commented out", "#XDG_DOWNLOAD_DIR=\"$HOME/Hidden\"\n", "~/Downloads"},
        {"no closing quote", "XDG_DOWNLOAD_DIR=\"$HOME/Open\n", "~/Downloads"},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/Bare\n", "~/Downloads"},
        {"junk and binary", "\xff\xfe\0junk\n=\"\"\nXDG_DOWNLOAD_DIR\nXDG_DOWNLOAD_DIR=\"$HOME/Kept\""s,
         "~/Kept"},
    };
    for (const auto& c : cases) {
        browser_test::Home home;
        if (c.user_dirs) {
            std::string content = *c.user_dirs;
            // The search includes both quotes, so only the case whose whole value is "~" matches.
            // tilde + 1 skips the opening quote, and the one character after it becomes the real
            // home path, known only at run time.
            if (const auto tilde = content.find("\"~\""); tilde != std::string::npos) {
                content.replace(tilde + 1, 1, home.home.string());
            }
            home.root.write("home/.config/user-dirs.dirs", content);
        }
        // Replaces just the leading "~": "~/Two" becomes the home path followed by "/Two".
        const std::string expected =
            c.expected.starts_with("~") ? home.home.string() + c.expected.substr(1) : c.expected;
        const auto dir = downloads_dir(home.env());
        ASSERT_TRUE(dir.has_value()) << c.what << ": " << dir.error();
        EXPECT_EQ(dir->string(), expected) << c.what;
    }
}

TEST(DownloadsDir, ReadsTheConfigurationHomeWhenItIsAbsolute) {
    browser_test::Home home;
    home.root.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromXdg\"\n");
    // Both files exist with different values, so the result shows which one was read.
    home.root.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/FromDefault\"\n");
    home.variables["XDG_CONFIG_HOME"] = (home.root / "config").string();
    EXPECT_EQ(downloads_dir(home.env()), home.home / "FromXdg");
    home.variables["XDG_CONFIG_HOME"] = "config";  // relative: ignored
    EXPECT_EQ(downloads_dir(home.env()), home.home / "FromDefault");
}

TEST(DownloadsDir, ANamedPipeInPlaceOfTheFileIsPassedOver) {
    browser_test::Home home;
    fs::create_directories(home.home / ".config");
    ASSERT_EQ(::mkfifo((home.home / ".config/user-dirs.dirs").c_str(), 0600), 0);
    // Opening the pipe for reading in the ordinary way would block, as nothing writes to it.
    EXPECT_EQ(downloads_dir(home.env()), home.downloads);  // and returns rather than hanging
}

TEST(DownloadsDir, NoHomeNoFolder) {
    browser_test::Home home;
    home.variables.erase("HOME");
    EXPECT_EQ(downloads_dir(home.env()).error(), "no home directory");
    // An empty HOME is treated like an unset one, not as a path relative to the current folder.
    home.variables["HOME"] = "";
    EXPECT_EQ(downloads_dir(home.env()).error(), "no home directory");
}

}  // namespace
}  // namespace browser
