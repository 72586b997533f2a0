/*
 * Runs whole-file writes and size-limited reads against real files, mostly in a temporary folder.
 * An atomic write goes to a sibling ending in .tmp, which then takes the target's place, so the
 * tests plant obstacles under that name, run writers side by side and check both names afterwards.
 * The read tests cover limits, links and things that are not regular files. Failures are compared
 * both as structured errors and as the final message text.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/held_write_turn.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::WriteError;

// lstat describes a link itself, not the file behind it. The mask drops the file type bits from
// the mode and keeps the permission, setuid, setgid and sticky bits.
mode_t permissions_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// umask reports the old mask only while setting a new one, so the mask is zero for a moment before
// it is put back. It belongs to the whole process: call this while no other thread creates files.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class AtomicWrite : public testing::Test {
protected:
    support::TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    fs::path target = dir / "state.json";
};

TEST_F(AtomicWrite, ReplacesTheFileWholeAndLeavesNoSibling) {
    dir.write("state.json", "old content that is longer than the new one");
    dir.write("state.json.tmp", "leftover of an interrupted write");

    // The length is given because of the zero byte: 3 + 1 + 5 = 9. Built from the bare literal,
    // the string would end at "new" and the test would not notice a write that stops there.
    ASSERT_TRUE(base::write_file_atomic(target, std::string("new\0bytes", 9)));

    EXPECT_EQ(dir.read("state.json"), std::string("new\0bytes", 9));
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
    // The new file gets the permissions of any freshly created one; with a umask of 022 that is
    // 0644.
    EXPECT_EQ(permissions_of(target), 0666 & ~current_umask());
}

// Whatever was left under the temporary name is replaced, never written through: a link to a
// file elsewhere, a hard link to one, or a named pipe nobody reads.
TEST_F(AtomicWrite, NeverWritesThroughWhatWasLeftUnderTheTemporaryName) {
    support::TempDir outside;
    const fs::path elsewhere = outside.write("precious", "keep me");
    fs::create_symlink(elsewhere, dir / "state.json.tmp");
    ASSERT_TRUE(base::write_file_atomic(target, "through a link"));
    EXPECT_EQ(dir.read("state.json"), "through a link");
    EXPECT_FALSE(fs::is_symlink(target));

    // Creating the hard link throws if the name is taken, so this step also relies on the previous
    // write having cleared the temporary name.
    fs::create_hard_link(elsewhere, dir / "state.json.tmp");
    ASSERT_TRUE(base::write_file_atomic(target, "through a hard link"));
    EXPECT_EQ(dir.read("state.json"), "through a hard link");
    // The symbolic link and the hard link both led to this one file, so a single look at the end
    // covers both writes.
    EXPECT_EQ(outside.read("precious"), "keep me");

    support::make_named_pipe(dir / "state.json.tmp");
    const auto written =
        support::returns_despite_pipe(dir / "state.json.tmp", [&] { return base::write_file_atomic(target, "past a pipe"); });
    EXPECT_TRUE(written);
    EXPECT_EQ(dir.read("state.json"), "past a pipe");
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

// Writers of one file share its temporary name; each write still lands whole.
TEST_F(AtomicWrite, ConcurrentWritesOfOneFileEachLandWhole) {
    std::vector<std::string> contents;
    for (char c = 'a'; c < 'i'; ++c) {
        // Each writer has 256 KiB of one letter, from a to h, so a file mixed from two writers or
        // cut short equals none of the eight contents.
        contents.emplace_back(std::size_t{256} * 1024, c);
    }
    std::vector<std::jthread> writers;
    std::atomic<int> failures = 0;
    for (const std::string& content : contents) {
        // The captured reference leads to the element in contents, not to a loop copy, so contents
        // must not change until the writers are joined.
        writers.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                if (!base::write_file_atomic(target, content)) {
                    ++failures;
                }
            }
        });
    }
    writers.clear();
    EXPECT_EQ(failures, 0);
    // Which writer comes last is left open, so one of the whole contents is accepted, whichever it
    // is.
    const std::string last = dir.read("state.json");
    EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end()) << "a mixed or cut file";
}

// A write of one file stuck on a slow disk keeps only that file's later writes waiting.
TEST_F(AtomicWrite, AWriteHeldUpHoldsUpNoOtherFile) {
    // Held in an optional so that the turn can be given back in the middle of the test, while the
    // other threads are still around.
    std::optional<support::HeldWriteTurn> slow(std::in_place, target);
    std::atomic<bool> target_written = false;
    std::jthread waiting([&] { target_written = base::write_file_atomic(target, "after the slow one").has_value(); });

    auto others = std::async(std::launch::async, [&] {
        int written = 0;
        // With 128 different names, a scheme that let unrelated files share a lock by chance would
        // probably make one of them wait for the held turn and miss the deadline below.
        for (int i = 0; i < 128; ++i) {
            written += base::write_file_atomic(dir / ("other-" + std::to_string(i) + ".json"), "x") ? 1 : 0;
        }
        return written;
    });
    ASSERT_EQ(others.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(others.get(), 128);
    // True whether the waiting thread is already queued or has not yet reached its write, so the
    // check does not depend on timing.
    EXPECT_FALSE(target_written) << "the state file's own write waits for its turn";

    slow.reset();
    waiting.join();
    EXPECT_TRUE(target_written);
    EXPECT_EQ(dir.read("state.json"), "after the slow one");
}

TEST_F(AtomicWrite, CreatesAMissingFileAndAcceptsEmptyContent) {
    ASSERT_TRUE(base::write_file_atomic(target, ""));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

// The suffix is added after the existing extension and does not replace it: ui-build.json becomes
// ui-build.json.tmp, not ui-build.tmp. A relative name stays relative.
TEST(AtomicWriteNames, TheTemporaryIsTheFileNameFollowedByTmp) {
    EXPECT_EQ(base::temporary_sibling("/x/ui-build.json"), fs::path("/x/ui-build.json.tmp"));
    EXPECT_EQ(base::temporary_sibling("settings"), fs::path("settings.tmp"));
}

// One way for an atomic write to fail. The step and the failing file belong together: a failure
// while writing names the temporary file, one while replacing names the target.
struct WriteFailure {
    const char* name;
    std::function<void(const support::TempDir&)> prepare;
    WriteError::Step step;
    const char* failing_file;  // below the folder
    const char* os_error;
};

// GoogleTest finds this by argument lookup and prints the case name in failure output in place of
// the raw bytes of the struct.
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class AtomicWriteFailure : public testing::TestWithParam<WriteFailure> {};

// Whatever fails, the target keeps what it held and no temporary file is left.
TEST_P(AtomicWriteFailure, LeavesTheTargetUntouched) {
    const WriteFailure& c = GetParam();
    support::TempDir dir;
    c.prepare(dir);
    const fs::path target = dir / "box/state.json";
    // Noted after the preparation and before the write, because only one of the cases starts with
    // a regular target whose old content can be compared later.
    const bool had_target = fs::is_regular_file(target);

    const auto written = base::try_write_file_atomic(target, "new");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, c.step);
    EXPECT_EQ(written.error().path, dir / c.failing_file);
    EXPECT_EQ(written.error().os_error, c.os_error);
    const std::string verb = c.step == WriteError::Step::write ? "write" : "replace";
    // The same write is tried a second time to compare the text, so the first failure must leave
    // the folder as it was or this one would fail differently.
    EXPECT_EQ(base::write_file_atomic(target, "new").error(),
              "could not " + verb + " " + (dir / c.failing_file).string() + ": " + c.os_error);
    if (had_target) {
        EXPECT_EQ(dir.read("box/state.json"), "old");
    }
    // Asks for a regular file rather than for existence, since in one case a folder stands under
    // the temporary name from the start.
    EXPECT_FALSE(fs::is_regular_file(dir / "box/state.json.tmp"));
}

// The first three cases fail on the temporary file, because its folder is missing, is a file, or
// holds a folder of that name. The last writes the temporary file and fails only when it should
// take the place of a folder, so its error names the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWriteFailure,
    testing::Values(
        WriteFailure{"MissingFolderIsNotCreated", [](const support::TempDir&) {}, WriteError::Step::write,
                     "box/state.json.tmp", "No such file or directory"},
        WriteFailure{"FolderIsAFile", [](const support::TempDir& d) { d.write("box", "a file"); },
                     WriteError::Step::write, "box/state.json.tmp", "Not a directory"},
        WriteFailure{"TemporaryNameTakenByAFolder",
                     [](const support::TempDir& d) {
                         // This also creates the box folder, which the next line needs as its
                         // parent.
                         d.write("box/state.json", "old");
                         fs::create_directory(d / "box/state.json.tmp");
                     },
                     WriteError::Step::write, "box/state.json.tmp", "Is a directory"},
        WriteFailure{"TargetIsAFolder", [](const support::TempDir& d) { d.write("box/state.json/inside", "x"); },
                     WriteError::Step::replace, "box/state.json", "Is a directory"}),
    [](const testing::TestParamInfo<WriteFailure>& p) { return std::string(p.param.name); });

TEST(WriteInPlace, CreatesOrTruncates) {
    support::TempDir dir;
    const fs::path file = dir / "avatar.json";
    ASSERT_TRUE(base::write_file_in_place(file, "a much longer first version"));
    // Shorter than the first version, so a write that did not truncate would leave the old tail
    // behind.
    ASSERT_TRUE(base::write_file_in_place(file, "short"));
    EXPECT_EQ(dir.read("avatar.json"), "short");
    EXPECT_EQ(permissions_of(file), 0666 & ~current_umask());
}

TEST(WriteInPlace, ReportsTheOperatingSystemsError) {
    support::TempDir dir;
    // On Linux /dev/full can be opened, but writing to it fails for lack of space, so this error
    // comes from the write and not from the open.
    EXPECT_EQ(base::write_file_in_place("/dev/full", "x").error(), "could not write /dev/full: No space left on device");
    EXPECT_EQ(base::write_file_in_place(dir / "missing/file", "x").error(),
              "could not write " + (dir / "missing/file").string() + ": No such file or directory");
}

TEST(ReadFile, ReadsTheWholeFileAsBytes) {
    support::TempDir dir;
    std::string content(200'000, 'x');
    // A zero byte would end a C string, and 0xFF turns into -1, the usual EOF value, where char is
    // signed. Either could cut the content short if it were handled as text.
    content[100] = '\0';
    content.back() = '\xFF';
    const fs::path file = dir.write("data.bin", content);
    EXPECT_EQ(base::read_file(file), content);
    EXPECT_EQ(base::read_file(dir.write("empty", "")), "");
}

TEST(ReadFile, RefusesFilesPastTheLimit) {
    support::TempDir dir;
    const fs::path file = dir.write("ten", "0123456789");
    // The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9.
    EXPECT_EQ(base::read_file(file, 10), "0123456789");
    EXPECT_EQ(base::read_file(file, 9).error(), "could not read " + file.string() + ": the file is larger than 9 bytes");
    // A file whose size the system does not know in advance is held to the limit while reading.
    EXPECT_FALSE(base::read_file("/proc/self/status", 16));
    EXPECT_TRUE(base::read_file("/proc/self/status").value().starts_with("Name:"));
}

TEST(ReadFile, ReportsTheOperatingSystemsError) {
    support::TempDir dir;
    EXPECT_EQ(base::read_file(dir / "absent").error(),
              "could not read " + (dir / "absent").string() + ": No such file or directory");
    EXPECT_EQ(base::read_file(dir.path()).error(), "could not read " + dir.path().string() + ": Is a directory");
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaitingOnIt) {
    support::TempDir dir;
    const fs::path pipe = dir / "pipe";
    support::make_named_pipe(pipe);
    const auto piped = support::returns_despite_pipe(pipe, [&] { return base::read_file(pipe); });
    ASSERT_FALSE(piped.has_value());
    EXPECT_EQ(piped.error(), "could not read " + pipe.string() + ": not a regular file");
    // Reading /dev/null would simply give no bytes, so without the check on the file type it would
    // pass for an empty file.
    const auto device = base::read_file("/dev/null");
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error(), "could not read /dev/null: not a regular file");
    // A link to a file is read as the file.
    fs::create_symlink(dir.write("target", "content"), dir / "link");
    EXPECT_EQ(base::read_file(dir / "link"), "content");
}

TEST(TryReadFile, RefusesALinkWhenAskedTo) {
    support::TempDir dir;
    fs::create_symlink(dir.write("target", "content"), dir / "link");
    EXPECT_EQ(base::try_read_file(dir / "link", 100), "content");
    const auto refused = base::try_read_file(dir / "link", 100, base::Links::refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, base::ReadError::Kind::open);
    // ELOOP is what open reports on Linux for a final link it was told not to follow. A refused
    // link is thus an open error, unlike a limit that is exceeded.
    EXPECT_EQ(refused.error().open.error_number, ELOOP);
    EXPECT_EQ(base::try_read_file(dir / "target", 100, base::Links::refuse), "content");
}

TEST(TryReadFile, TellsALimitFromOtherFailures) {
    support::TempDir dir;
    const fs::path file = dir.write("ten", "0123456789");
    EXPECT_EQ(base::try_read_file(file, 10, base::Links::refuse), "0123456789");
    const auto large = base::try_read_file(file, 9, base::Links::refuse);
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().kind, base::ReadError::Kind::too_large);
    // The limit is passed in again for the message, so callers have to give the one they read
    // with.
    EXPECT_EQ(large.error().reason(9), "the file is larger than 9 bytes");
    // Held to the limit while reading too, where the size is not known in advance.
    const auto growing = base::try_read_file("/proc/self/status", 16);
    ASSERT_FALSE(growing.has_value());
    EXPECT_EQ(growing.error().kind, base::ReadError::Kind::too_large);
    const auto missing = base::try_read_file(dir / "absent", 10);
    ASSERT_FALSE(missing.has_value());
    // Error number 2 is ENOENT; this form of the message carries the number as well as the text.
    EXPECT_EQ(missing.error().os_message(10), "No such file or directory (os error 2)");
}

TEST(TryReadFile, ReadsANameInsideAnOpenFolder) {
    support::TempDir dir;
    dir.write("inner/manifest.json", "{}");
    fs::create_symlink(dir / "inner/manifest.json", dir / "inner/link");
    support::make_named_pipe(dir / "inner/pipe");
    // O_DIRECTORY makes the open fail unless the path is a folder. The names below are looked up
    // from this descriptor, not from the working directory.
    const int folder = ::open((dir / "inner").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(base::try_read_file_at(folder, "manifest.json", 2, base::Links::refuse), "{}");
    // The content "{}" is two bytes long, so a limit of 2 just fits and a limit of 1 is exceeded.
    EXPECT_EQ(base::try_read_file_at(folder, "manifest.json", 1).error().kind, base::ReadError::Kind::too_large);
    EXPECT_EQ(base::try_read_file_at(folder, "link", 2), "{}");
    EXPECT_EQ(base::try_read_file_at(folder, "link", 2, base::Links::refuse).error().open.error_number, ELOOP);
    const auto piped = support::returns_despite_pipe(dir / "inner/pipe",
                                                     [&] { return base::try_read_file_at(folder, "pipe", 2); });
    ASSERT_FALSE(piped.has_value());
    EXPECT_TRUE(piped.error().open.not_regular());
    ::close(folder);
}

}  // namespace
