#include "browser/bookmarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

std::vector<FileFilter> bookmark_filters(std::vector<std::string> extensions) {
    return {FileFilter{.name = "Bookmarks HTML", .extensions = std::move(extensions)}};
}

// Runs `step` on the chosen file, or passes a cancel or a failure through.
template <class Step>
BookmarkAnswer with_chosen_file(const FileDialogAnswer& answer, Step step) {
    if (!answer) {
        // The dialog's own reason was logged where it failed; the page gets the one message
        // that tells the user what to do.
        return base::fail(std::string(kDialogFailedMessage));
    }
    if (!answer->has_value()) {
        return std::optional<std::string>();
    }
    auto text = step(**answer);
    if (!text) {
        return base::fail(std::move(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

base::Result<std::string> read_bookmarks_file(const fs::path& file) {
    auto content = base::try_read_file(file, kBookmarksFileLimit);
    if (!content) {
        if (content.error().kind == base::ReadError::Kind::too_large) {
            return base::fail("that file is too large to be a bookmarks file");
        }
        return base::fail(content.error().os_message(kBookmarksFileLimit));
    }
    return base::text::from_utf8_lossy(*content);
}

base::Result<std::string> write_bookmarks_file(const fs::path& file, std::string_view html) {
    // Opened without waiting and checked on the descriptor: a named pipe would otherwise hold
    // the main thread until something read it, and a device is no place for an export.
    base::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!out) {
        return base::fail(base::os_error_text(errno));
    }
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return base::fail("not a regular file");
    }
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(out.get(), 0) != 0) {
        return base::fail(base::os_error_text(errno));
    }
    if (const int error = base::write_all(out.get(), html); error != 0) {
        return base::fail(base::os_error_text(error));
    }
    if (::close(out.release()) != 0 && errno != EINTR) {
        return base::fail(base::os_error_text(errno));
    }
    return base::text::from_utf8_lossy(file.native());
}

void browser_bookmarks_pick_import(FileDialogs& dialogs, BookmarkDone done) {
    dialogs.show(
        FileDialogRequest{
            .kind = FileDialogKind::open, .title = "Import bookmarks", .filters = bookmark_filters({"html", "htm"})},
        [done = std::move(done)](FileDialogAnswer answer) mutable {
            done(with_chosen_file(answer, [](const fs::path& file) { return read_bookmarks_file(file); }));
        });
}

void browser_bookmarks_pick_export(FileDialogs& dialogs, std::string html, BookmarkDone done) {
    dialogs.show(
        FileDialogRequest{.kind = FileDialogKind::save,
                          .title = "Export bookmarks",
                          .filters = bookmark_filters({"html"}),
                          .proposed_name = "bookmarks.html"},
        [html = std::move(html), done = std::move(done)](FileDialogAnswer answer) mutable {
            done(with_chosen_file(answer, [&html](const fs::path& file) { return write_bookmarks_file(file, html); }));
        });
}

}  // namespace browser_profile
