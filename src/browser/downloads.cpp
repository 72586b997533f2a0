// Free names in the Downloads folder: cleaning a proposed name, and choosing (or reserving)
// one that replaces nothing.

#include "browser/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "shell/child_webview.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxNumber = 999;
// File systems take names of at most 255 bytes. " (999)" may still have to fit in, and so must
// the engine's name for a download under way, which is longer than the file's own.
constexpr std::size_t kMaxNameBytes = 255 - std::string_view(" (999)").size() - shell::kDownloadPartSuffix.size();
// A longer "extension" is more likely part of the name, and is cut with it.
constexpr std::size_t kMaxKeptExtension = 16;

bool is_control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// A name no file system could create (a page may suggest any length) is shortened at the end
// of its stem, on a character boundary, so the download still gets a file.
std::string fit(std::string name) {
    if (name.size() <= kMaxNameBytes) {
        return name;
    }
    const std::size_t dot = name.rfind('.');
    const bool keep_extension = dot != std::string::npos && dot != 0 && name.size() - dot <= kMaxKeptExtension;
    const std::string extension = keep_extension ? name.substr(dot) : std::string();
    std::size_t cut = kMaxNameBytes - extension.size();
    // name[cut] is the first byte left out: never the middle of a character.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    return name.substr(0, cut) + extension;
}

// The name a proposed one is stored under, before any number is added.
std::string base_name(std::string_view name) {
    const std::string cleaned = clean_file_name(name);
    std::string_view trimmed = base::text::trim(cleaned);
    // A leading dot would hide the file (and could make it a shell's start-up file).
    while (trimmed.starts_with('.')) {
        trimmed.remove_prefix(1);
    }
    return trimmed.empty() ? std::string("download") : fit(std::string(trimmed));
}

// Whether the candidate is taken (false) or now chosen (true), or why the choice cannot go on.
using Claim = std::function<base::Result<bool>(const fs::path& candidate)>;

// The base name, then "stem (1).ext" … "stem (999).ext", until `claim` takes one. Only the last
// "." starts the extension, and not when it is the first character.
base::Result<fs::path> first_free(const fs::path& folder, const std::string& base, const Claim& claim) {
    auto claimed = claim(folder / base);
    if (!claimed) {
        return base::fail(std::move(claimed.error()));
    }
    if (*claimed) {
        return folder / base;
    }
    const std::size_t dot = base.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string stem = has_extension ? base.substr(0, dot) : base;
    const std::string extension = has_extension ? base.substr(dot) : std::string();
    for (int n = 1; n <= kMaxNumber; ++n) {
        const fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        claimed = claim(candidate);
        if (!claimed) {
            return base::fail(std::move(claimed.error()));
        }
        if (*claimed) {
            return candidate;
        }
    }
    return base::fail("no free file name");
}

base::Result<fs::path> choose(std::string_view name, const base::EnvLookup& env,
                              const std::function<Claim(const fs::path& folder)>& make_claim) {
    const std::string base = base_name(name);
    const auto folder = downloads_dir(env);
    if (!folder) {
        return base::fail(folder.error());
    }
    return first_free(*folder, base, make_claim(*folder));
}

// Free means nothing can be found there, links followed: a dangling link counts as free.
base::Result<bool> nothing_there(const fs::path& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) != 0;
}

// Created new, or taken by whatever is there already (a dangling link included: it is never
// followed to create its target).
base::Result<bool> create_new(const fs::path& candidate) {
    const base::UniqueFd created(
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (created) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    return base::fail(base::os_error_text(errno));
}

}  // namespace

std::string clean_file_name(std::string_view name) {
    const std::string text = base::text::from_utf8_lossy(name);
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '/' || byte == ':' || byte == '\\' || is_control_byte(byte)) {
            cleaned.push_back('_');
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F, the C1 controls: 0xc2 followed by 0x80 to 0x9f in valid UTF-8.
            cleaned.push_back('_');
            ++i;
        } else {
            cleaned.push_back(text[i]);
        }
    }
    return cleaned;
}

base::Result<fs::path> unique_download_path(std::string_view name, const base::EnvLookup& env) {
    return choose(name, env, [](const fs::path&) { return Claim(nothing_there); });
}

base::Result<fs::path> reserve_download_path(std::string_view name, const base::EnvLookup& env) {
    return choose(name, env, [](const fs::path& folder) {
        // A fresh account may have no Downloads folder yet; a download should not fail for it.
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        return Claim(create_new);
    });
}

void release_unused_download(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
        ::unlink(path.c_str());
    }
}

void remove_if_still_open(const fs::path& path, int fd) {
    struct stat open_file {};
    struct stat there {};
    if (::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &there) == 0 && open_file.st_dev == there.st_dev &&
        open_file.st_ino == there.st_ino) {
        ::unlink(path.c_str());
    }
}

base::Status fill_reserved_download(const fs::path& path, std::string_view bytes) {
    const base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        return base::fail(base::os_error_text(errno));
    }
    const int failed = base::write_all(file.get(), bytes);
    if (failed == 0) {
        return {};
    }
    // Part of the picture is no file the user wants.
    remove_if_still_open(path, file.get());
    return base::fail(base::os_error_text(failed));
}

}  // namespace browser
