#pragma once
// Files the browser produces for the user (page downloads, screenshots, saved images) go to the
// user's Downloads folder under names that never replace an existing file; and the user
// interface may open or reveal such a file, and nothing outside that folder.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace browser {

// The user's download folder as the desktop's user directories name it (XDG_DOWNLOAD_DIR in
// user-dirs.dirs, when it is an absolute folder other than the home folder itself), else
// $HOME/Downloads. Fails with "no home directory" when HOME is unset or empty. The folder is
// neither created nor tested here.
base::Result<std::filesystem::path> downloads_dir(const base::EnvLookup& env = base::process_env);

// `name` with every "/", ":", backslash and control character (U+0000 to U+001F, U+007F to
// U+009F) replaced by "_"; invalid UTF-8 is read with U+FFFD in its place.
std::string clean_file_name(std::string_view name);

// A path in the Downloads folder at which nothing exists yet, for `name` cleaned, trimmed and
// without leading dots ("download" when nothing is left), numbered "stem (n).ext" for n up to
// 999 when taken; else "no free file name". A name too long for the file system (or for the
// engine's name of a download under way) loses the end of its stem, never part of a character.
// The name is only chosen: whoever writes there must still not replace a file that appeared in
// between.
base::Result<std::filesystem::path> unique_download_path(std::string_view name,
                                                         const base::EnvLookup& env = base::process_env);

// The same choice, with the chosen name created at once, exclusively, as an empty file (links
// never followed): a name taken between the choice and the creation moves on to the next free
// one. The Downloads folder is created when missing. Other failures are the system's text.
base::Result<std::filesystem::path> reserve_download_path(std::string_view name,
                                                          const base::EnvLookup& env = base::process_env);

// Removes what reserve_download_path made when nothing was written into it after all: the file
// goes only while it is still an empty regular file (a link is never followed).
void release_unused_download(const std::filesystem::path& path);

// Removes the file at `path` only while it is still the file open as `fd` (a link is never
// followed): one that replaced it meanwhile is not the caller's to remove.
void remove_if_still_open(const std::filesystem::path& path, int fd);

// Writes `bytes` into a file reserve_download_path made, never through a link. When the write
// fails the file goes again, provided it is still the very file this wrote to. Fails with the
// system's text.
base::Status fill_reserved_download(const std::filesystem::path& path, std::string_view bytes);

}  // namespace browser

namespace browser_profile {

// How the desktop shows a file to the user. Called on the main thread.
class DownloadOpener {
public:
    virtual ~DownloadOpener() = default;
    // Shows the file selected in the file manager.
    virtual base::Status reveal(const std::filesystem::path& file) = 0;
    // Opens the file (or folder) with its default application.
    virtual base::Status open(const std::filesystem::path& file) = 0;
};

// The desktop's file manager and default applications, asked over D-Bus and GIO; never a
// program looked up by name.
std::shared_ptr<DownloadOpener> system_download_opener();

// Opens (or, with `reveal`, reveals) the file at `path` once resolved (links, "." and "..")
// when it lies in the Downloads folder (the folder itself included); else "only files in
// Downloads can be opened here". A file the desktop would run (see runnable_file.h), judged by
// its name, its mode and its bytes, is revealed rather than opened, and so is one that cannot be
// read. A path that cannot be resolved fails with the system's text.
base::Status browser_show_download(const std::string& path, bool reveal, DownloadOpener& opener,
                                   const base::EnvLookup& env = base::process_env);

}  // namespace browser_profile
