/*
 * Checks how a download gets its file: the name is cleaned, shortened and numbered until it is
 * free in the downloads folder. unique_download_path only picks a path, while
 * reserve_download_path also creates an empty file there, so that the next reservation moves on to
 * another name. release_unused_download takes back a reservation that was never written to. The
 * tests work on real files in a temporary home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "browser/downloads.h"
#include "home_fixture.h"
#include "shell/child_webview.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE needs a function returning void, and on failure it leaves only touch, not the test
// that called it.
void touch(const fs::path& file, std::string_view content = "") {
    std::ofstream out(file, std::ios::binary);
    out << content;
    ASSERT_TRUE(out) << file;
}

TEST(DownloadNames, ForbiddenCharactersBecomeUnderscores) {
    // Replacement goes by character, not by byte: U+0085 takes two bytes but gives one underscore.
    // The name with a zero byte is built with its length, 8, so that it does not end at the zero.
    const struct {
        std::string name;
        std::string cleaned;
    } cases[] = {
        {"a:b/c", "a_b_c"},
        {"back\\slash\ttab", "back_slash_tab"},
        {std::string("nul\0del\x7f", 8), "nul_del_"},
        {"c1\xc2\x85\xc2\x9f end\xc2\xa0", "c1__ end\xc2\xa0"},  // U+0085, U+009F; not U+00A0
        {"bad\xff utf8", "bad\xef\xbf\xbd utf8"},
        {"Résumé (final).pdf", "Résumé (final).pdf"},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_file_name(c.name), c.cleaned) << c.name;
    }
}

TEST(DownloadNames, FreeNamesAreNumberedBeforeTheExtension) {
    // The number goes before the last extension only, so archive.tar.gz becomes archive.tar
    // (1).gz. Leading dots and outer blanks are removed after the cleaning: a tab has already
    // become "_" by then and survives, while a plain or Unicode space is trimmed away.
    const struct {
        const char* name;
        std::vector<std::string> present;
        std::string chosen;
    } cases[] = {
        {"report.pdf", {}, "report.pdf"},
        {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        {"notes", {"notes"}, "notes (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
        {" .profile", {}, "profile"},
        {"...", {}, "download"},
        {"", {}, "download"},
        {" \xe2\x80\x83\xc2\xa0", {}, "download"},  // Unicode spaces only
        {"\t", {}, "_"},                             // cleaned before it is trimmed
        {"", {"download"}, "download (1)"},
        {"a:b/c", {}, "a_b_c"},
        {"..hidden.txt", {"hidden.txt"}, "hidden (1).txt"},
        // A folder takes a name too.
        {"photos", {"photos/"}, "photos (1)"},
    };
    for (const auto& c : cases) {
        browser_test::Home home;
        for (const std::string& present : c.present) {
            // A trailing slash in the table asks for a folder instead of a file.
            if (present.ends_with('/')) {
                fs::create_directories(home.downloads / present);
            } else {
                touch(home.downloads / present);
            }
        }
        const auto chosen = unique_download_path(c.name, home.env());
        ASSERT_TRUE(chosen.has_value()) << c.name << ": " << chosen.error();
        EXPECT_EQ(*chosen, home.downloads / c.chosen) << c.name;
        EXPECT_FALSE(fs::exists(*chosen)) << "choosing must create nothing";
    }
}

TEST(DownloadNames, NamesTooLongForAFileSystemLoseTheEndOfTheirStem) {
    std::string accented;
    for (int i = 0; i < 200; ++i) {
        accented += "\xc3\xa9";  // two bytes each
    }
    const std::string long_extension = "." + std::string(20, 'x');
    // Names are cut to 238 bytes with the extension kept: 234 + 4 for ".pdf". With ".text", 233
    // bytes are left for the stem, but é takes two, so the cut falls back to 232. The 21-byte
    // extension is not kept, and the result is 238 bytes of the stem.
    const struct {
        std::string name;
        std::string chosen;
    } cases[] = {
        {std::string(300, 'a') + ".pdf", std::string(234, 'a') + ".pdf"},
        {accented + ".text", accented.substr(0, 232) + ".text"},  // not half of a character
        {std::string(300, 'b') + long_extension, std::string(238, 'b')},
        {std::string(238, 'c'), std::string(238, 'c')},
        {std::string(245, 'd'), std::string(238, 'd')},
    };
    for (const auto& c : cases) {
        browser_test::Home home;
        const auto reserved = reserve_download_path(c.name, home.env());
        ASSERT_TRUE(reserved.has_value()) << reserved.error();
        // The first reservation has created its file, so asking for the same name again forces a
        // number.
        EXPECT_EQ(*reserved, home.downloads / c.chosen);
        // Numbered, the name still fits, with room for the engine's name while it downloads.
        const auto numbered = reserve_download_path(c.name, home.env());
        ASSERT_TRUE(numbered.has_value()) << numbered.error();
        // 255 bytes is the usual Linux limit for one file name, and the suffix used during the
        // download has to fit in it as well.
        EXPECT_LE(numbered->filename().native().size() + shell::kDownloadPartSuffix.size(), 255U);
    }
}

TEST(DownloadNames, ADanglingLinkCountsAsFreeWhenChosenButIsNeverFollowedWhenReserved) {
    browser_test::Home home;
    const fs::path outside = home.root / "outside.txt";
    fs::create_symlink(outside, home.downloads / "file.txt");

    // A check that follows links finds no file behind this one and takes the name for free.
    // Reserving must create a file, meets the link itself and moves on to number 1.
    EXPECT_EQ(unique_download_path("file.txt", home.env()), home.downloads / "file.txt");

    const auto reserved = reserve_download_path("file.txt", home.env());
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    EXPECT_EQ(*reserved, home.downloads / "file (1).txt");
    EXPECT_FALSE(fs::exists(outside)) << "the link's target must not be created";
    EXPECT_TRUE(fs::is_symlink(home.downloads / "file.txt"));
    EXPECT_TRUE(fs::is_regular_file(*reserved));
    EXPECT_EQ(fs::file_size(*reserved), 0U);
}

TEST(DownloadNames, ReservingTakesEachNameOnceAndLeavesOthersAlone) {
    browser_test::Home home;
    touch(home.downloads / "data.csv", "kept");
    const auto first = reserve_download_path("data.csv", home.env());
    const auto second = reserve_download_path("data.csv", home.env());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, home.downloads / "data (1).csv");
    EXPECT_EQ(*second, home.downloads / "data (2).csv");
    EXPECT_EQ(home.root.read("home/Downloads/data.csv"), "kept");

    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    // For example, a file created with mode 0666 under a umask of 022 ends up as 0644 and passes
    // both masks.
    EXPECT_EQ(info.st_mode & 0022, 0U) << "no more open than the umask allows";
    EXPECT_EQ(info.st_mode & 0111, 0U) << "a download is never created executable";
}

TEST(DownloadNames, ReservingCreatesAMissingDownloadsFolder) {
    browser_test::Home home;
    // fs::remove deletes a folder only when it is empty, which it still is here.
    fs::remove(home.downloads);
    const auto reserved = reserve_download_path("a.txt", home.env());
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    EXPECT_TRUE(fs::is_regular_file(home.downloads / "a.txt"));
}

TEST(DownloadNames, ReservingReportsWhatTheSystemRefuses) {
    browser_test::Home home;
    touch(home.home / "Downloads-file");
    // Points the configuration home at the temporary root, where the next line puts a file naming
    // a regular file as the downloads folder. Creating a.txt beneath that gives ENOTDIR, error 20.
    home.variables["XDG_CONFIG_HOME"] = home.root.path().string();
    home.root.write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads-file\"\n");
    EXPECT_EQ(reserve_download_path("a.txt", home.env()).error(), "Not a directory (os error 20)");
}

TEST(DownloadNames, AllNineHundredNinetyNineTaken) {
    browser_test::Home home;
    touch(home.downloads / "full.txt");
    // With the plain name this takes 1000 names. Numbering stops at 999, so both functions must
    // give an error instead of trying further or reusing a name.
    for (int n = 1; n <= 999; ++n) {
        touch(home.downloads / ("full (" + std::to_string(n) + ").txt"));
    }
    EXPECT_EQ(unique_download_path("full.txt", home.env()).error(), "no free file name");
    EXPECT_EQ(reserve_download_path("full.txt", home.env()).error(), "no free file name");
    // Freeing the last number shows that 999 itself is still tried.
    fs::remove(home.downloads / "full (999).txt");
    EXPECT_EQ(unique_download_path("full.txt", home.env()), home.downloads / "full (999).txt");
}

TEST(DownloadNames, NoHomeNoName) {
    browser_test::Home home;
    home.variables.erase("HOME");
    EXPECT_EQ(unique_download_path("a.txt", home.env()).error(), "no home directory");
    EXPECT_EQ(reserve_download_path("a.txt", home.env()).error(), "no home directory");
}

TEST(DownloadNames, AnUnusedReservationIsRemovedOnlyWhileItIsStillEmpty) {
    browser_test::Home home;
    const auto empty = reserve_download_path("empty.bin", home.env());
    ASSERT_TRUE(empty.has_value());
    // Emptiness is the only sign that the reservation went unused, so a file holding data must
    // stay even if its download failed.
    release_unused_download(*empty);
    EXPECT_FALSE(fs::exists(*empty));

    const fs::path written = home.downloads / "written.bin";
    touch(written, "data");
    release_unused_download(written);
    EXPECT_TRUE(fs::exists(written));

    // A link to an empty file stays, and so does its target.
    const fs::path target = home.root / "empty-target";
    touch(target);
    // Judged by its target, the link would look like an empty file; it has to be examined without
    // being followed.
    fs::create_symlink(target, home.downloads / "link.bin");
    release_unused_download(home.downloads / "link.bin");
    EXPECT_TRUE(fs::is_symlink(home.downloads / "link.bin"));
    EXPECT_TRUE(fs::exists(target));

    fs::create_directory(home.downloads / "folder");
    release_unused_download(home.downloads / "folder");
    EXPECT_TRUE(fs::is_directory(home.downloads / "folder"));
    release_unused_download(home.downloads / "missing");  // harmless
}

}  // namespace
}  // namespace browser
