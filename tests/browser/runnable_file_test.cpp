// What the desktop would run rather than show, judged by a downloaded file's name, mode, first
// bytes and the desktop's guess of its type.

#include <gtest/gtest.h>

#include <string>

#include "browser/runnable_file.h"
#include "zip_bytes.h"

namespace browser_profile {
namespace {

using namespace std::string_view_literals;

// One sign is enough: an execute bit, the extension, the leading bytes, the archive's directory or
// the guessed type. Most cases that run therefore set a single sign and leave the rest unset or
// harmless. Extensions, types and the manifest's name match in any case, as "Launcher.DESKTOP" and
// "Application/X-RPM" show. A name such as ".sh" is a dot file without an extension, so it doesn't
// count as a script.
TEST(RunnableFile, NameModeBytesAndTypeEachTell) {
    // The two archives differ in what they list: the manifest entry is what makes a zip a Java
    // archive. The same words in plain text don't count, as the notes.txt case shows.
    const std::string jar = browser_test::zip_bytes({{"META-INF/MANIFEST.MF", "Main-Class: Evil\n"}});
    const std::string zip = browser_test::zip_bytes({{"photo.jpg", "\xff\xd8\xff"}});
    const struct {
        const char* what;
        // Fields a case leaves out keep their defaults. Heads with a NUL inside need the sv
        // suffix, since a plain literal would end at the first NUL: the ISO-style AppImage head
        // would be empty. Its mark "AI\x01" stands at offset 8, after eight other bytes, in both
        // AppImage heads. Literals are split after "\x7f" and "\x00" because the E or A that
        // follows would be read as another hex digit.
        FileFacts facts;
        // A desktop entry counts only when its header is the first thing of substance: a byte
        // order mark, comments, blank lines and indentation may precede it, but an ordinary line
        // such as "notes" may not.
        bool runs;
    } cases[] = {
        // Harmless files open.
        {"a text file", {.name = "notes.txt", .head = "just words\n", .content_type = "text/plain"}, false},
        {"a PDF", {.name = "report.pdf", .head = "%PDF-1.4", .content_type = "application/pdf"}, false},
        {"a zip of photos", {.name = "photos.zip", .head = zip, .content_type = "application/zip"}, false},
        {"nothing known", {.name = "data", .content_type = "application/octet-stream"}, false},
        {"a document naming the manifest", {.name = "notes.txt", .head = "see META-INF/MANIFEST.MF"}, false},
        {"a desktop entry quoted later", {.name = "notes", .head = "notes\n[Desktop Entry]\n"}, false},
        {"no extension, a dot first", {.name = ".sh", .head = "x"}, false},

        // Mode and names.
        {"any execute bit", {.name = "notes.txt", .executable = true, .head = "words"}, true},
        {"a desktop entry by name", {.name = "Launcher.DESKTOP"}, true},
        {"a Java archive by name", {.name = "game.jar"}, true},
        {"a web archive by name", {.name = "site.war"}, true},
        {"a Windows program by name", {.name = "setup.exe"}, true},
        {"an installer by name", {.name = "setup.msi"}, true},
        {"a batch file", {.name = "run.bat"}, true},
        {"a command script", {.name = "run.cmd"}, true},
        {"a DOS program", {.name = "run.com"}, true},
        {"a screen saver", {.name = "pretty.scr"}, true},
        {"an AppImage by name", {.name = "App.AppImage"}, true},
        {"a Debian package by name", {.name = "tool.deb"}, true},
        {"an RPM package by name", {.name = "tool.rpm"}, true},
        {"a shell script by name", {.name = "install.sh"}, true},

        // Bytes, whatever the name.
        {"an ELF file", {.name = "tool", .head = "\x7f" "ELF\x02\x01\x01"sv}, true},
        {"a script", {.name = "readme", .head = "#!/bin/sh\nrm -rf ~\n"}, true},
        {"a desktop entry", {.name = "notes", .head = "[Desktop Entry]\nType=Application\nExec=sh\n"}, true},
        {"a desktop entry after comments",
         {.name = "notes", .head = "\xef\xbb\xbf# made by hand\n\n  [Desktop Entry]\nExec=sh\n"}, true},
        {"a Windows program", {.name = "picture.png", .head = "MZ\x90\x00"sv}, true},
        {"a Java archive", {.name = "archive", .head = jar}, true},
        {"a Java archive whose manifest is listed at the end",
         {.name = "archive.zip", .head = zip, .zip_directory = "PK\x01\x02....meta-inf/manifest.mf"}, true},
        {"a type 1 AppImage", {.name = "image.iso", .head = "\x7f" "ELF\x02\x01\x01\x00" "AI\x01"sv}, true},
        {"an ISO-style AppImage", {.name = "image.iso", .head = "\0\0\0\0\0\0\0\0AI\x01"sv}, true},
        {"a Debian package", {.name = "data", .head = "!<arch>\ndebian-binary   "}, true},
        {"an RPM package", {.name = "data", .head = "\xed\xab\xee\xdb\x03\x00"sv}, true},

        // The desktop's guess.
        {"an executable type", {.name = "x", .content_type = "application/x-executable"}, true},
        {"a shared library type", {.name = "x", .content_type = "application/x-sharedlib"}, true},
        {"a shell script type", {.name = "x", .content_type = "application/x-shellscript"}, true},
        {"a desktop entry type", {.name = "x", .content_type = "application/x-desktop"}, true},
        {"a Java archive type", {.name = "x", .content_type = "application/x-java-archive"}, true},
        {"a Windows program type", {.name = "x", .content_type = "application/x-ms-dos-executable"}, true},
        {"an installer type", {.name = "x", .content_type = "application/x-msi"}, true},
        {"an AppImage type", {.name = "x", .content_type = "application/vnd.appimage"}, true},
        {"a package type", {.name = "x", .content_type = "application/vnd.debian.binary-package"}, true},
        {"a type in capitals", {.name = "x", .content_type = "Application/X-RPM"}, true},
    };
    for (const auto& c : cases) {
        // Doesn't stop at a mismatch, so one run lists all the kinds of file that are judged
        // wrongly.
        EXPECT_EQ(runs_when_opened(c.facts), c.runs) << c.what;
    }
}

}  // namespace
}  // namespace browser_profile
