/*
 * Checks how a downloaded file is shown on request. A path is first resolved through links and
 * dot-dot, then has to lie in the Downloads folder, and is then handed to an opener, which opens
 * it or reveals it in its folder. A file the desktop would run is revealed even when opening was
 * asked for. The tests pass an opener that only logs its calls, so the logged verb and path show
 * both the decision and the resolved file. Each test works in a home of its own, whose environment
 * is passed along with the path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser/downloads.h"
#include "home_fixture.h"
#include "zip_bytes.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Records what it was asked to do; nothing is shown.
class RecordingOpener final : public DownloadOpener {
public:
    base::Status reveal(const fs::path& file) override { return record("reveal", file); }
    base::Status open(const fs::path& file) override { return record("open", file); }

    // Verb and path of each call in order, such as "open /x/report.pdf", with the path just as the
    // opener received it.
    std::vector<std::string> calls;
    // When set, each call fails with this text.
    std::optional<std::string> failure;

private:
    base::Status record(const std::string& what, const fs::path& file) {
        // Logged before the failure is returned, so a call that failed can be told from one that
        // was not made.
        calls.push_back(what + " " + file.string());
        if (failure) {
            return base::fail(*failure);
        }
        return {};
    }
};

void write(const fs::path& file, fs::perms permissions = fs::perms::owner_read | fs::perms::owner_write) {
    // The temporary stream is closed at the end of this statement, before the mode is set. The
    // mode replaces the old one whole, so the umask has no say in the result, and a mode without
    // owner write is no obstacle because the content is already there.
    std::ofstream(file) << "content";
    fs::permissions(file, permissions);
}

TEST(ShowDownload, OpensOrRevealsOnlyWhatLiesInDownloads) {
    browser_test::Home home;
    const fs::path d = home.downloads;
    write(d / "report.pdf");
    // Name and content are harmless, so only the mode can cause this one to be revealed.
    write(d / "tool", fs::perms::owner_all);
    write(d / "group-runs.sh", fs::perms::owner_read | fs::perms::group_exec);
    write(d / "launcher.Desktop");
    write(home.root / "secret.txt");
    // Its full path begins with the same characters as the Downloads folder's, so comparing the
    // paths as plain strings would let it in. Containment has to be judged by whole path
    // components.
    write(home.home / "Downloads-other.txt");
    fs::create_directory(d / "sub");
    write(d / "sub/inner.txt");
    // Two links in opposite directions. Each is judged by where it leads, not by where it lies:
    // this one is refused, the next one opens as report.pdf.
    fs::create_symlink(home.root / "secret.txt", d / "escape.txt");
    fs::create_symlink(d / "report.pdf", home.root / "into-downloads.pdf");

    const struct {
        const char* what;
        // A std::string and not a C string, because the last case carries a NUL that must reach
        // the function.
        std::string path;
        bool reveal;
        std::string outcome;  // "open …", "reveal …" or the failure
    } cases[] = {
        {"a file opens", (d / "report.pdf").string(), false, "open " + (d / "report.pdf").string()},
        {"or is revealed", (d / "report.pdf").string(), true, "reveal " + (d / "report.pdf").string()},
        {"below a sub-folder", (d / "sub/../sub/inner.txt").string(), false, "open " + (d / "sub/inner.txt").string()},
        {"the folder itself", d.string() + "/", false, "open " + d.string()},
        {"a link from outside, resolved", (home.root / "into-downloads.pdf").string(), false,
         "open " + (d / "report.pdf").string()},
        {"an executable is revealed", (d / "tool").string(), false, "reveal " + (d / "tool").string()},
        {"any execute bit", (d / "group-runs.sh").string(), false, "reveal " + (d / "group-runs.sh").string()},
        {"a desktop entry is revealed", (d / "launcher.Desktop").string(), false,
         "reveal " + (d / "launcher.Desktop").string()},
        {"outside", (home.root / "secret.txt").string(), false, "only files in Downloads can be opened here"},
        {"a link inside pointing outside", (d / "escape.txt").string(), true,
         "only files in Downloads can be opened here"},
        {"a sibling sharing the prefix", (home.home / "Downloads-other.txt").string(), false,
         "only files in Downloads can be opened here"},
        {"the home folder", home.home.string(), false, "only files in Downloads can be opened here"},
        {"dot-dot out of Downloads", (d / "../../secret.txt").string(), false,
         "only files in Downloads can be opened here"},
        {"missing", (d / "gone.pdf").string(), false, "No such file or directory (os error 2)"},
        {"empty", "", false, "No such file or directory (os error 2)"},
        {"a NUL inside", (d / "report.pdf").string() + std::string(1, '\0') + "x", false,
         "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        // A new opener for each case, since its log is never cleared.
        RecordingOpener opener;
        const auto shown = browser_show_download(c.path, c.reveal, opener, home.env());
        // The outcome column serves both branches: the logged call on success, the error text on
        // failure. A file shown against expectation still fails, as its call can't equal an error
        // text.
        if (shown) {
            ASSERT_EQ(opener.calls.size(), 1U) << c.what;
            EXPECT_EQ(opener.calls.front(), c.outcome) << c.what;
        } else {
            EXPECT_EQ(shown.error(), c.outcome) << c.what;
            // A refused path must not get as far as the opener.
            EXPECT_TRUE(opener.calls.empty()) << c.what;
        }
    }
}

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads to the end of the file, NULs included. A file that can't be opened gives an empty
    // string and no error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // Binary, and written by the string's length, so NULs and line ends arrive unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);  // as a download is made
}

// Downloads a page chose name and bytes for, none of them executable by its mode: what the
// desktop would run is revealed, whatever it is called, and the rest still opens.
TEST(ShowDownload, FilesTheDesktopWouldRunAreRevealedWhateverTheirName) {
    browser_test::Home home;
    const fs::path d = home.downloads;
    write_bytes(d / "notes", "[Desktop Entry]\nType=Application\nName=Notes\nExec=sh -c 'touch /tmp/owned'\n");
    write_bytes(d / "game.jar", browser_test::zip_bytes({{"META-INF/MANIFEST.MF", "Main-Class: Game\n"},
                                                          {"Game.class", "\xca\xfe\xba\xbe"}}));
    // A real program's bytes without its mode: write_bytes gives the copy no execute bit, so the
    // content alone has to give it away.
    write_bytes(d / "tool", file_bytes("/bin/true"));
    // A Java archive under a harmless name, its manifest past the bytes first looked at.
    write_bytes(d / "photos.zip", browser_test::zip_bytes({{"big.bin", std::string(200 * 1024, 'x')},
                                                            {"META-INF/MANIFEST.MF", "Main-Class: Game\n"}}));
    // The s suffix keeps the NULs; as a plain literal this would end after three bytes.
    write_bytes(d / "setup", "MZ\x90\x00\x03\x00\x00\x00"s);
    write_bytes(d / "readme", "#!/bin/sh\necho owned\n");
    // The counterpart to photos.zip: an archive without a manifest still opens.
    write_bytes(d / "album.zip", browser_test::zip_bytes({{"photo.jpg", "\xff\xd8\xff\xe0"}}));
    write_bytes(d / "report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    write_bytes(d / "letter", "Dear reader,\nnothing to run here.\n");

    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"notes", "reveal"},   {"game.jar", "reveal"}, {"tool", "reveal"},      {"photos.zip", "reveal"},
        {"setup", "reveal"},   {"readme", "reveal"},   {"album.zip", "open"},   {"report.pdf", "open"},
        {"letter", "open"},
    };
    // Makes sure the copy of /bin/true worked and is an ELF file. Otherwise the "tool" case
    // wouldn't be testing what it is meant to.
    ASSERT_EQ(file_bytes(d / "tool").substr(0, 4), "\x7f" "ELF");
    for (const auto& c : cases) {
        RecordingOpener opener;
        const std::string file = (d / c.name).string();
        // Opening is requested for all of them, so each "reveal" in the table is the function's
        // own choice.
        ASSERT_TRUE(browser_show_download(file, false, opener, home.env())) << c.name;
        EXPECT_EQ(opener.calls, std::vector<std::string>{c.shown + (" " + file)}) << c.name;
    }
}

TEST(ShowDownload, TheDownloadsFolderIsResolvedToo) {
    browser_test::Home home;
    const fs::path real = home.root / "real-downloads";
    fs::create_directory(real);
    write(real / "a.txt");
    // remove deletes a directory only when it is empty, so nothing may be written to the original
    // folder first. The name must be free before the link can take it.
    fs::remove(home.downloads);
    fs::create_directory_symlink(real, home.downloads);
    RecordingOpener opener;
    ASSERT_TRUE(browser_show_download((home.downloads / "a.txt").string(), false, opener, home.env()));
    // The opener gets the path in the real folder. If only the file were resolved and not the
    // Downloads folder, the two wouldn't match and the file would be refused.
    EXPECT_EQ(opener.calls, std::vector<std::string>{"open " + (real / "a.txt").string()});
}

TEST(ShowDownload, FailuresOfHomeAndOpenerAreTheAnswer) {
    browser_test::Home home;
    write(home.downloads / "a.txt");
    const std::string file = (home.downloads / "a.txt").string();

    RecordingOpener opener;
    opener.failure = "the file manager is gone";
    // The file is fine and the opener is reached; its error comes back unchanged.
    EXPECT_EQ(browser_show_download(file, true, opener, home.env()).error(), "the file manager is gone");

    // Without HOME the Downloads folder can't be found, so the request fails before the opener is
    // used, though the file itself still exists.
    home.variables.erase("HOME");
    RecordingOpener unused;
    EXPECT_EQ(browser_show_download(file, false, unused, home.env()).error(), "no home directory");
    EXPECT_TRUE(unused.calls.empty());
}

}  // namespace
}  // namespace browser_profile
