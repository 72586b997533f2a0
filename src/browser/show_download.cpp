// Opening or revealing a file of the Downloads folder for the user, and nothing outside it.

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <memory>

#include "base/os_error.h"
#include "browser/content_type_guess.h"
#include "browser/downloads.h"
#include "browser/runnable_file.h"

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

// Whether the file (or folder) is better revealed than opened: anything the desktop would run,
// judged by its bytes as much as by its name, since the page chose both. What cannot be read is
// not judged, and so not opened either.
bool better_revealed(const fs::path& file) {
    FileSample sample;
    switch (sample_file(file, sample)) {
    case SampleOutcome::folder:
        return false;
    case SampleOutcome::unreadable:
        return true;
    case SampleOutcome::sampled:
        break;
    }
    const std::string name = file.filename().native();
    const std::string type = guess_content_type(name, sample.head);
    return runs_when_opened(FileFacts{.name = name,
                                      .executable = sample.executable,
                                      .head = sample.head,
                                      .zip_directory = sample.zip_directory,
                                      .content_type = type});
}

}  // namespace

base::Status browser_show_download(const std::string& path, bool reveal, DownloadOpener& opener,
                                   const base::EnvLookup& env) {
    const auto file = resolved(path);
    if (!file) {
        return base::fail(base::os_error_text(file.error()));
    }
    const auto downloads = browser::downloads_dir(env);
    if (!downloads) {
        return base::fail(downloads.error());
    }
    const fs::path folder = resolved(downloads->native()).value_or(*downloads);
    if (!lies_in(*file, folder)) {
        return base::fail("only files in Downloads can be opened here");
    }
    if (reveal || better_revealed(*file)) {
        return opener.reveal(*file);
    }
    return opener.open(*file);
}

}  // namespace browser_profile
