// The desktop's view of a downloaded file: what it would run when asked to open it.

#include "browser/runnable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "base/regular_file.h"
#include "base/text.h"

namespace browser_profile {
namespace {

using namespace std::string_view_literals;

// Names the desktop hands to a program that runs them (or installs what they carry).
constexpr std::array kRunnableExtensions = {
    "desktop"sv, "kdelnk"sv,                                                    // launchers
    "jar"sv, "war"sv, "ear"sv, "jnlp"sv,                                        // Java
    "exe"sv, "msi"sv, "msp"sv, "bat"sv, "cmd"sv, "com"sv, "scr"sv, "pif"sv,    // Windows
    "appimage"sv, "deb"sv, "rpm"sv, "flatpak"sv, "flatpakref"sv, "flatpakrepo"sv, "snap"sv,
    "sh"sv, "run"sv,
};

// Types, as the desktop's MIME database names them (aliases included), of what runs or installs.
constexpr std::array kRunnableTypes = {
    "application/x-executable"sv, "application/x-pie-executable"sv, "application/x-sharedlib"sv,
    "application/x-shellscript"sv, "text/x-shellscript"sv, "application/x-sh"sv, "text/x-sh"sv,
    "application/x-perl"sv, "text/x-perl"sv, "text/x-python"sv, "text/x-python3"sv, "application/x-ruby"sv,
    "application/x-desktop"sv, "application/x-gnome-app-info"sv,
    "application/x-java-archive"sv, "application/java-archive"sv, "application/x-jar"sv,
    "application/x-java-jnlp-file"sv,
    "application/x-ms-dos-executable"sv, "application/x-msdownload"sv, "application/x-msdos-program"sv,
    "application/x-dosexec"sv, "application/vnd.microsoft.portable-executable"sv, "application/x-ms-ne-executable"sv,
    "application/x-msi"sv, "application/x-ms-installer"sv, "application/x-bat"sv,
    "application/vnd.appimage"sv, "application/x-iso9660-appimage"sv, "application/x-appimage"sv,
    "application/vnd.debian.binary-package"sv, "application/x-deb"sv, "application/x-debian-package"sv,
    "application/x-rpm"sv, "application/x-redhat-package-manager"sv,
    "application/vnd.flatpak"sv, "application/vnd.flatpak.ref"sv, "application/vnd.flatpak.repo"sv,
    "application/vnd.snap"sv,
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

std::string_view extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
    return !needle.empty() && base::text::ascii_lower(text).find(base::text::ascii_lower(needle)) != std::string::npos;
}

// A desktop entry: after a byte-order mark, blank lines and comments, the group "[Desktop Entry]".
bool is_desktop_entry(std::string_view head) {
    if (head.starts_with("\xef\xbb\xbf")) {
        head.remove_prefix(3);
    }
    while (!head.empty()) {
        const std::size_t end = head.find('\n');
        std::string_view line = base::text::trim(head.substr(0, end));
        if (!line.empty() && !line.starts_with('#')) {
            return line.starts_with("[Desktop Entry]");
        }
        if (end == std::string_view::npos) {
            break;
        }
        head.remove_prefix(end + 1);
    }
    return false;
}

bool is_zip(std::string_view head) { return head.starts_with("PK\x03\x04"sv) || head.starts_with("PK\x05\x06"sv); }

// The starts of files that run, or that carry a program to install.
bool runnable_by_content(const FileFacts& facts) {
    const std::string_view head = facts.head;
    if (head.starts_with("\x7f" "ELF") || head.starts_with("#!") || head.starts_with("MZ")) {
        return true;  // Linux programs and libraries (and type 2 AppImages), scripts, Windows programs
    }
    // A type 1 AppImage is an ISO image marked "AI" and its type after the ELF-style header.
    if (head.size() >= 11 && head.substr(8, 2) == "AI" && (head[10] == 1 || head[10] == 2)) {
        return true;
    }
    if (head.starts_with("!<arch>\ndebian-binary") || head.starts_with("\xed\xab\xee\xdb")) {
        return true;  // Debian and RPM packages
    }
    if (is_desktop_entry(head)) {
        return true;
    }
    // A Java archive is a zip with a manifest (which names the class to run).
    constexpr std::string_view kManifest = "META-INF/MANIFEST.MF";
    return is_zip(head) && (contains_ignoring_case(head, kManifest) || contains_ignoring_case(facts.zip_directory, kManifest));
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Up to `size` bytes at `offset`; fewer at the end of the file or on a failed read.
std::string read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The central directory of the zip archive open as `fd`, from the record that ends the
// archive; the archive's last bytes when that record is missing or points nowhere (a zip64
// archive, or a damaged one), which still hold the end of the directory. One string is returned
// on every path: g++ 12 falsely reports moving a short one out as overrunning it.
std::string zip_directory(int fd, std::uint64_t size) {
    constexpr std::size_t kEndRecord = 22;
    constexpr std::size_t kLongestComment = 0xffff;
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecord + kLongestComment);
    std::string tail = read_at(fd, size - tail_size, static_cast<std::size_t>(tail_size));
    const std::size_t end = tail.size() >= kEndRecord ? tail.rfind("PK\x05\x06"sv, tail.size() - kEndRecord)
                                                       : std::string::npos;
    if (end == std::string::npos) {
        return tail;
    }
    const std::uint64_t directory_size = little_endian_32(tail, end + 12);
    const std::uint64_t directory_offset = little_endian_32(tail, end + 16);
    if (directory_offset + directory_size > size) {
        return tail;
    }
    tail = read_at(fd, directory_offset,
                   static_cast<std::size_t>(std::min<std::uint64_t>(directory_size, kSniffedZipDirectoryBytes)));
    return tail;
}

}  // namespace

bool runs_when_opened(const FileFacts& facts) {
    return facts.executable || listed(kRunnableExtensions, base::text::ascii_lower(extension_of(facts.name))) ||
           runnable_by_content(facts) || listed(kRunnableTypes, base::text::ascii_lower(facts.content_type));
}

SampleOutcome sample_file(const std::filesystem::path& file, FileSample& sample) {
    auto opened = base::open_regular_file(file);
    if (!opened) {
        return opened.error().error_number == EISDIR ? SampleOutcome::folder : SampleOutcome::unreadable;
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) {
        return SampleOutcome::unreadable;
    }
    sample.executable = (info.st_mode & 0111) != 0;
    sample.head = read_at(opened->get(), 0, kSniffedBytes);
    sample.zip_directory = is_zip(sample.head) ? zip_directory(opened->get(), static_cast<std::uint64_t>(info.st_size))
                                               : std::string();
    return SampleOutcome::sampled;
}

}  // namespace browser_profile
