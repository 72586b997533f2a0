#pragma once
// Whether the desktop would run a downloaded file rather than show it, were it opened with its
// default application: executables and shared libraries, scripts, desktop entries, Java
// archives, Windows programs and installers, AppImages and software packages. A page chooses
// both the name and the bytes of what it downloads, so the bytes count as much as the name.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace browser_profile {

// How much of a file's start is looked at, and handed to the desktop's guess.
inline constexpr std::size_t kSniffedBytes = 64 * 1024;
// How much of a zip archive's central directory (its list of members) is looked at.
inline constexpr std::size_t kSniffedZipDirectoryBytes = 1024 * 1024;

// What is known of a file.
struct FileFacts {
    std::string_view name{};           // its own name, without folders
    bool executable = false;           // any execute bit is set
    std::string_view head{};           // its first bytes, at most kSniffedBytes
    std::string_view zip_directory{};  // a zip archive's central directory as far as read; else empty
    std::string_view content_type{};   // the desktop's guess from the name and the head
};

bool runs_when_opened(const FileFacts& facts);

// The parts of a file that FileFacts reads.
struct FileSample {
    bool executable = false;
    std::string head{};
    std::string zip_directory{};
};

enum class SampleOutcome { sampled, folder, unreadable };

// Reads the execute bits, the head and, for a zip archive, the central directory of the file at
// `file` (links followed), never waiting on a pipe or a device: "folder" for a folder,
// "unreadable" for what is neither a regular file nor a folder or cannot be read.
SampleOutcome sample_file(const std::filesystem::path& file, FileSample& sample);

}  // namespace browser_profile
