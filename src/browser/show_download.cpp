// Opening or revealing a file of the Downloads folder for the user, and nothing outside it.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>

#include "base/os_error.h"
#include "base/text.h"
#include "browser/downloads.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

// Whether `file` lies in `folder` (or is it), part by part: "/a/bc" is not inside "/a/b".
bool lies_in(const fs::path& file, const fs::path& folder) {
    auto part = file.begin();
    for (const fs::path& expected : folder) {
        // A trailing separator or a "." adds no part to the folder.
        if (expected.empty() || expected == ".") {
            continue;
        }
        if (part == file.end() || *part != expected) {
            return false;
        }
        ++part;
    }
    return true;
}

// The path with every link, "." and ".." resolved; fails with the system's error number.
std::expected<fs::path, int> resolved(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(EINVAL);  // the system would see a different, shorter path
    }
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::unexpected(errno);
    }
    return fs::path(real.get());
}

// A downloaded file the desktop would run rather than show when opened with its default
// application: an executable, or a desktop entry (a launcher of any command it names).
bool runs_when_opened(const fs::path& file) {
    if (base::text::ascii_lower(file.filename().native()).ends_with(".desktop")) {
        return true;
    }
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace

base::Status browser_show_download(const std::string& path, bool reveal, DownloadOpener& opener,
                                   const base::EnvLookup& env) {
    const auto file = resolved(path);
    if (!file) {
        return base::fail(base::os_error_text(file.error()));
    }
    const auto downloads = downloads_dir(env);
    if (!downloads) {
        return base::fail(downloads.error());
    }
    const fs::path folder = resolved(downloads->native()).value_or(*downloads);
    if (!lies_in(*file, folder)) {
        return base::fail("only files in Downloads can be opened here");
    }
    if (reveal || runs_when_opened(*file)) {
        return opener.reveal(*file);
    }
    return opener.open(*file);
}

}  // namespace browser_profile
