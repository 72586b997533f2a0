#pragma once
// Importing and exporting the browser's bookmarks: the user picks a file in a native dialog
// and the whole file moves as text, uninterpreted.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "browser/bookmark_dialogs.h"

namespace browser_profile {

// A bookmarks file to import is at most 16 MiB.
inline constexpr std::size_t kBookmarksFileLimit = 16'777'216;

// The answer whenever a dialog fails, whatever its own reason (which is only logged).
inline constexpr std::string_view kDialogFailedMessage =
    "The system dialog couldn't open. Restart Kestrova to fix this (an installed update may be "
    "waiting).";

// What a bookmark command answers: text, none when the user cancelled, or a message.
using BookmarkAnswer = base::Result<std::optional<std::string>>;
using BookmarkDone = std::move_only_function<void(BookmarkAnswer)>;

// The chosen file's text (invalid UTF-8 replaced by U+FFFD), or a message: the system's text,
// "that file is too large to be a bookmarks file" past the limit. Only a regular file is read
// (a pipe or a device is refused without waiting on it).
base::Result<std::string> read_bookmarks_file(const std::filesystem::path& file);

// Writes `html` to `file` (created or truncated) and answers its path as text. Something that
// is not a regular file at that place (a pipe, a device) is refused rather than written to.
base::Result<std::string> write_bookmarks_file(const std::filesystem::path& file, std::string_view html);

// Asks for a bookmarks file to import and answers its text through `done`. Main thread.
void browser_bookmarks_pick_import(FileDialogs& dialogs, BookmarkDone done);

// Asks where to export `html` and answers the written file's path through `done`. Main thread.
void browser_bookmarks_pick_export(FileDialogs& dialogs, std::string html, BookmarkDone done);

}  // namespace browser_profile
