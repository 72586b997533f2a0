// Opening a file to read it whole: only a regular file gets a descriptor, nothing is ever
// waited on, and the descriptor reads like any other.

#include "base/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(OpenRegularFile, GivesEachKindOfPathItsAnswer) {
    support::TempDir dir;
    dir.write("file", "bytes");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directories(dir / "folder");
    // Opening a pipe for reading normally waits for a writer, and none is opened here.
    support::make_named_pipe(dir / "pipe");

    struct Case {
        fs::path path;
        Links links;
        int error_number;  // -1: opened; 0: not a regular file
    };
    // The same link opens with follow and gives ELOOP with refuse. A folder has an error number of
    // its own, so 0 is left for the pipe and the device, which exist but cannot be read whole.
    const Case cases[] = {
        {dir / "file", Links::refuse, -1},
        {dir / "link", Links::follow, -1},
        {dir / "link", Links::refuse, ELOOP},
        {dir / "folder", Links::follow, EISDIR},
        {dir / "missing", Links::follow, ENOENT},
        {dir / "pipe", Links::follow, 0},
        {"/dev/null", Links::follow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Each row goes through the pipe helper, though only the pipe row could wait for a writer.
        const auto opened =
            support::returns_despite_pipe(dir / "pipe", [&] { return open_regular_file(c.path, c.links); });
        if (c.error_number < 0) {
            ASSERT_TRUE(opened.has_value()) << opened.error().reason();
            // Blocking again, and never inherited by a child process.
            EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
            char bytes[8] = {};
            // The file holds the five characters of "bytes", read directly or through the link.
            EXPECT_EQ(::read(opened->get(), bytes, sizeof bytes), 5);
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().error_number, c.error_number);
        }
    }
}

TEST(OpenRegularFile, WordsWhyItRefused) {
    // Zero is no system error number, so it is free to mean a wrong kind of file, and both
    // wordings agree on it.
    EXPECT_EQ(OpenError{0}.reason(), "not a regular file");
    EXPECT_EQ(OpenError{0}.os_message(), "not a regular file");
    EXPECT_EQ(OpenError{ENOENT}.reason(), "No such file or directory");
    // os_message adds the number to the system's text, while reason gives the text alone; EISDIR
    // is 21 on Linux.
    EXPECT_EQ(OpenError{EISDIR}.os_message(), "Is a directory (os error 21)");
}

TEST(OpenRegularFile, OpensRelativeToAFolder) {
    support::TempDir dir;
    dir.write("inner/manifest.json", "{}");
    support::make_named_pipe(dir / "inner/pipe");
    // Names are resolved against this descriptor, so it has to stay open through both calls; the
    // test closes it itself.
    const int folder = ::open((dir / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_TRUE(open_regular_file_at(folder, "manifest.json", Links::refuse).has_value());
    const auto piped =
        support::returns_despite_pipe(dir / "inner/pipe", [&] { return open_regular_file_at(folder, "pipe"); });
    ASSERT_FALSE(piped.has_value());
    EXPECT_TRUE(piped.error().not_regular());
    ::close(folder);
}

}  // namespace
}  // namespace base
