#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/write_all.h"

namespace base {
namespace {

std::string shown(const std::filesystem::path& path) {
    return text::from_utf8_lossy(path.native());
}

std::string os_text(int error) {
    return std::generic_category().message(error);  // thread-safe, unlike strerror
}

// Closes on scope exit; `release` hands the descriptor back for a checked close.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class Flush { no, yes };
// How the file is opened: `replace` truncates whatever regular file is there (a link to one is
// followed); `fresh` makes a new file and refuses to open anything else, so a link left at the
// name is never followed and a named pipe never waited on.
enum class Open { replace, fresh };

struct WriteOutcome {
    int error = 0;         // 0 or an errno value
    bool created = false;  // the file was opened, so a failure may leave a partial file behind
};

// Creates or truncates the file, writes the bytes, optionally fsyncs, and closes with a check
// (a deferred write error may only show at close).
WriteOutcome write_whole_file(const std::filesystem::path& path, std::string_view bytes, Flush flush, Open mode) {
    const int how = mode == Open::fresh ? O_EXCL | O_NOFOLLOW | O_NONBLOCK : O_TRUNC;
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0666));
    if (file.get() < 0) {
        return {errno, false};
    }
    if (const int error = write_all(file.get(), bytes); error != 0) {
        return {error, true};
    }
    if (flush == Flush::yes && ::fsync(file.get()) != 0) {
        return {errno, true};
    }
    if (::close(file.release()) != 0 && errno != EINTR) {
        return {errno, true};
    }
    return {};
}

// Makes the rename itself durable. Best effort: the new content is already in place, and a
// failure here must not turn a completed replacement into a reported error.
void flush_folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

// The temporary sibling belongs to the atomic write alone: whatever an interrupted write (or
// anyone else) left under its name, a file, a link or a pipe, is removed rather than written
// through. A folder is left alone: EISDIR.
int remove_leftover(const std::filesystem::path& temporary) {
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0) {
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    ::unlink(temporary.c_str());
    return 0;
}

// The turns of this process's atomic writes, by path. Never destroyed: writes may still run on
// other threads while the process exits.
KeyedTurns& write_turns() {
    static KeyedTurns& turns = *new KeyedTurns;
    return turns;
}

}  // namespace

std::string WriteError::message() const {
    const char* verb = step == Step::write ? "write" : "replace";
    return fmt::format("could not {} {}: {}", verb, shown(path), os_error);
}

KeyedTurns::Guard hold_atomic_writes(const std::filesystem::path& path) { return write_turns().lock(path.native()); }

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::filesystem::path sibling = path;
    sibling += ".tmp";
    return sibling;
}

std::expected<void, WriteError> try_write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_sibling(path);
    const KeyedTurns::Guard turn = hold_atomic_writes(path);
    WriteOutcome outcome{remove_leftover(temporary), false};
    if (outcome.error == 0) {
        outcome = write_whole_file(temporary, bytes, Flush::yes, Open::fresh);
    }
    if (outcome.error != 0) {
        if (outcome.created) {
            ::unlink(temporary.c_str());
        }
        return std::unexpected(WriteError{WriteError::Step::write, temporary, os_text(outcome.error), outcome.error});
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(WriteError{WriteError::Step::replace, path, os_text(error), error});
    }
    flush_folder_of(path);
    return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    if (auto written = try_write_file_atomic(path, bytes); !written) {
        return fail(written.error().message());
    }
    return {};
}

std::expected<void, WriteError> try_write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
    if (const WriteOutcome outcome = write_whole_file(path, bytes, Flush::no, Open::replace); outcome.error != 0) {
        return std::unexpected(WriteError{WriteError::Step::write, path, os_text(outcome.error), outcome.error});
    }
    return {};
}

Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
    if (auto written = try_write_file_in_place(path, bytes); !written) {
        return fail(written.error().message());
    }
    return {};
}

std::string ReadError::reason(std::size_t max_bytes) const {
    switch (kind) {
        case Kind::open:
            return open.reason();
        case Kind::too_large:
            return fmt::format("the file is larger than {} bytes", max_bytes);
        case Kind::read:
            break;
    }
    return os_text(error_number);
}

std::string ReadError::os_message(std::size_t max_bytes) const {
    switch (kind) {
        case Kind::open:
            return open.os_message();
        case Kind::too_large:
            return reason(max_bytes);
        case Kind::read:
            break;
    }
    return os_error_text(error_number);
}

namespace {

std::expected<std::string, ReadError> read_opened(std::expected<UniqueFd, OpenError> file, std::size_t max_bytes) {
    if (!file) {
        return std::unexpected(ReadError{.kind = ReadError::Kind::open, .open = file.error()});
    }
    const auto too_large = [] { return std::unexpected(ReadError{.kind = ReadError::Kind::too_large}); };

    std::string content;
    struct stat info {};
    if (::fstat(file->get(), &info) == 0) {
        const auto size = static_cast<std::uintmax_t>(info.st_size);
        if (size > max_bytes) {
            return too_large();
        }
        content.reserve(static_cast<std::size_t>(size));
    }
    // The size seen by fstat is only a hint (the file may grow, or be a /proc file that tells
    // no size): the limit is enforced on the bytes actually read.
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(ReadError{.kind = ReadError::Kind::read, .error_number = errno});
        }
        if (got == 0) {
            break;
        }
        if (static_cast<std::size_t>(got) > max_bytes - content.size()) {
            return too_large();
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

}  // namespace

std::expected<std::string, ReadError> try_read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                    Links links) {
    return read_opened(open_regular_file(path, links), max_bytes);
}

std::expected<std::string, ReadError> try_read_file_at(int dir_fd, const std::filesystem::path& name,
                                                       std::size_t max_bytes, Links links) {
    return read_opened(open_regular_file_at(dir_fd, name, links), max_bytes);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
    auto content = try_read_file(path, max_bytes);
    if (!content) {
        return fail(fmt::format("could not read {}: {}", shown(path), content.error().reason(max_bytes)));
    }
    return std::move(*content);
}

}  // namespace base
