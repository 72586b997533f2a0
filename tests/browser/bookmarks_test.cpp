/*
 * Drives bookmark import and export through a scripted file dialog and real files in temporary
 * folders. A test picks the dialog's answer, a helper hands the dialog to the code under test and
 * catches what its callback receives, and the test compares that answer with the file on disk.
 * Three outcomes are told apart: a value, an empty optional for a cancelled dialog, and an error
 * with its message.
 */
#include "browser/bookmarks.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

// Answers each dialog with what the test chose, at once, and keeps what was asked.
class ScriptedDialogs final : public FileDialogs {
public:
    explicit ScriptedDialogs(FileDialogAnswer answer) : answer_(std::move(answer)) {}
    void show(FileDialogRequest request, FileDialogDone done) override {
        requests.push_back(std::move(request));
        // answer_ is passed without being moved from, so one object can serve an import and then
        // an export.
        done(answer_);
    }
    std::vector<FileDialogRequest> requests;

private:
    FileDialogAnswer answer_;
};

FileDialogAnswer chose(const fs::path& file) { return std::optional<fs::path>(file); }
// A cancel is a successful answer holding an empty optional, not an error.
const FileDialogAnswer kCancelled = std::optional<fs::path>();

// The callback writes to a local by reference, which works only because ScriptedDialogs calls it
// from inside show. A dialog that answered later would leave the optional empty here and the
// callback with a dangling reference.
BookmarkAnswer import_with(FileDialogs& dialogs) {
    std::optional<BookmarkAnswer> answer;
    browser_bookmarks_pick_import(dialogs, [&](BookmarkAnswer given) { answer = std::move(given); });
    EXPECT_TRUE(answer.has_value());
    // With no answer, the expectation above has already recorded the failure; the fallback error
    // lets the caller go on instead of reading an empty optional.
    return answer.value_or(base::fail("no answer"));
}

BookmarkAnswer export_with(FileDialogs& dialogs, std::string html) {
    std::optional<BookmarkAnswer> answer;
    browser_bookmarks_pick_export(dialogs, std::move(html), [&](BookmarkAnswer given) { answer = std::move(given); });
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(base::fail("no answer"));
}

BookmarkAnswer text(std::string value) { return std::optional<std::string>(std::move(value)); }

TEST(BookmarkDialogs, AskForBookmarksHtmlFiles) {
    ScriptedDialogs dialogs(kCancelled);
    import_with(dialogs);
    export_with(dialogs, "<html>");
    // Ends the test if a dialog was skipped or shown twice, since the entries are read by index
    // below: 0 is the import, 1 the export.
    ASSERT_EQ(dialogs.requests.size(), 2U);
    const FileDialogRequest& open = dialogs.requests[0];
    EXPECT_EQ(open.kind, FileDialogKind::open);
    EXPECT_EQ(open.title, "Import bookmarks");
    ASSERT_EQ(open.filters.size(), 1U);
    EXPECT_EQ(open.filters[0].name, "Bookmarks HTML");
    EXPECT_THAT(open.filters[0].extensions, ::testing::ElementsAre("html", "htm"));

    const FileDialogRequest& save = dialogs.requests[1];
    EXPECT_EQ(save.kind, FileDialogKind::save);
    EXPECT_EQ(save.title, "Export bookmarks");
    EXPECT_EQ(save.proposed_name, "bookmarks.html");
    ASSERT_EQ(save.filters.size(), 1U);
    EXPECT_EQ(save.filters[0].name, "Bookmarks HTML");
    EXPECT_THAT(save.filters[0].extensions, ::testing::ElementsAre("html"));
}

TEST(BookmarkDialogs, ACancelIsNullAndAFailureIsTheRestartMessage) {
    support::TempDir root;
    ScriptedDialogs cancelled(kCancelled);
    EXPECT_EQ(import_with(cancelled), BookmarkAnswer(std::optional<std::string>()));
    EXPECT_EQ(export_with(cancelled, "<html>"), BookmarkAnswer(std::optional<std::string>()));

    ScriptedDialogs failing(base::fail("GtkFileChooserNative exploded"));
    const std::string restart =
        "The system dialog couldn't open. Restart Kestrova to fix this (an installed update may be "
        "waiting).";
    EXPECT_EQ(import_with(failing).error(), restart);
    EXPECT_EQ(export_with(failing, "<html>").error(), restart);
}

TEST(BookmarkImport, FilesUpTo16MiBAreReadAsTextWithInvalidBytesReplaced) {
    support::TempDir root;
    // The limit is inclusive: 16 * 1024 * 1024 = 16,777,216 bytes are still read, and one byte
    // more is refused.
    const fs::path largest = root.write("largest.html", std::string(kBookmarksFileLimit, 'b'));
    ASSERT_EQ(fs::file_size(largest), 16'777'216U);
    ScriptedDialogs pick_largest(chose(largest));
    EXPECT_EQ(import_with(pick_largest), text(std::string(kBookmarksFileLimit, 'b')));

    const fs::path over = root.write("over.html", std::string(kBookmarksFileLimit + 1, 'b'));
    ScriptedDialogs pick_over(chose(over));
    EXPECT_EQ(import_with(pick_over).error(), "that file is too large to be a bookmarks file");

    // A sparse file claiming 4 GiB is refused by its size, not read.
    const fs::path huge = root.write("huge.html", "");
    // The cast comes before the shift because 4 << 30 = 4,294,967,296 does not fit a 32-bit int.
    fs::resize_file(huge, std::uintmax_t{4} << 30);
    ScriptedDialogs pick_huge(chose(huge));
    EXPECT_EQ(import_with(pick_huge).error(), "that file is too large to be a bookmarks file");

    // C3 A9 is a valid é and passes unchanged. A byte FF never occurs in UTF-8, so it comes back
    // as U+FFFD, bytes EF BF BD.
    const fs::path mixed = root.write("mixed.html", "<a>caf\xc3\xa9 \xff</a>");
    ScriptedDialogs pick_mixed(chose(mixed));
    EXPECT_EQ(import_with(pick_mixed), text("<a>caf\xc3\xa9 \xef\xbf\xbd</a>"));
}

TEST(BookmarkImport, OnlyARegularFileIsRead) {
    support::TempDir root;
    const fs::path pipe = root / "bookmarks.html";
    support::make_named_pipe(pipe);
    ScriptedDialogs pick_pipe(chose(pipe));
    EXPECT_EQ(support::returns_despite_pipe(pipe, [&] { return import_with(pick_pipe); }).error(),
              "not a regular file");

    ScriptedDialogs pick_folder(chose(root.path()));
    EXPECT_EQ(import_with(pick_folder).error(), "Is a directory (os error 21)");

    ScriptedDialogs pick_missing(chose(root / "missing.html"));
    EXPECT_EQ(import_with(pick_missing).error(), "No such file or directory (os error 2)");
}

TEST(BookmarkExport, WritesTheWholeTextAndAnswersThePath) {
    support::TempDir root;
    // The old file has 1000 bytes and the new text 12, so an export that did not truncate would
    // leave 988 old bytes at the end.
    const fs::path target = root.write("bookmarks.html", std::string(1000, 'o'));  // a longer earlier file
    ScriptedDialogs pick(chose(target));
    EXPECT_EQ(export_with(pick, "<dl>new</dl>"), text(target.string()));
    EXPECT_EQ(root.read("bookmarks.html"), "<dl>new</dl>");

    ScriptedDialogs pick_new(chose(root / "fresh.html"));
    EXPECT_EQ(export_with(pick_new, ""), text((root / "fresh.html").string()));
    EXPECT_TRUE(fs::exists(root / "fresh.html"));

    ScriptedDialogs pick_missing_folder(chose(root / "no/such/folder.html"));
    EXPECT_EQ(export_with(pick_missing_folder, "x").error(), "No such file or directory (os error 2)");

    ScriptedDialogs cancelled(kCancelled);
    // The time is compared as well as the content, so a cancelled export that wrote the same text
    // again would still be noticed.
    const auto before = fs::last_write_time(target);
    EXPECT_EQ(export_with(cancelled, "other"), BookmarkAnswer(std::optional<std::string>()));
    EXPECT_EQ(root.read("bookmarks.html"), "<dl>new</dl>");
    EXPECT_EQ(fs::last_write_time(target), before);
}

TEST(BookmarkExport, ANamedPipeIsRefusedWithoutWaitingForAReader) {
    support::TempDir root;
    const fs::path pipe = root / "bookmarks.html";
    support::make_named_pipe(pipe);
    // The export runs on its own thread because opening a pipe for writing can block until a
    // reader comes. The future lets the test give up waiting after 30 seconds and report a failure
    // instead of hanging.
    std::packaged_task<BookmarkAnswer()> task([&] {
        ScriptedDialogs pick(chose(pipe));
        return export_with(pick, "<dl></dl>");
    });
    auto outcome = task.get_future();
    std::thread writer(std::move(task));
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the export waited for a reader of the pipe";
        // Opening the read end releases an export stuck in its open, so the thread can finish and
        // be joined. O_NONBLOCK keeps this open from waiting in turn.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        outcome.wait();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    writer.join();
    const BookmarkAnswer answer = outcome.get();
    ASSERT_FALSE(answer.has_value());
    // Error 6 is ENXIO, which a non-blocking open for writing gives when the pipe has no reader.
    EXPECT_EQ(answer.error(), "No such device or address (os error 6)");

    // With a reader present the pipe opens, and is still no file to export into.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ScriptedDialogs pick(chose(pipe));
    EXPECT_EQ(export_with(pick, "<dl></dl>").error(), "not a regular file");
    ::close(reader);
}

}  // namespace
}  // namespace browser_profile
