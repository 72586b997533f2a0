#pragma once
// Whole-file reads and writes. Settings and state files are replaced atomically: readers see
// either the old file or the new one, never a half-written file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/keyed_turns.h"
#include "base/regular_file.h"
#include "base/result.h"

namespace base {

// Reads refuse files larger than this unless the caller asks for another limit.
inline constexpr std::size_t default_read_limit = std::size_t{64} * 1024 * 1024;

// Why a write failed, for callers whose messages need the parts rather than the sentence.
struct WriteError {
    enum class Step { write, replace };
    Step step;
    std::filesystem::path path;  // the file being written, or for `replace` the target of the rename
    std::string os_error;        // the operating system's text, e.g. "No space left on device"
    int error_number = 0;        // its number (base/os_error.h words the two together)

    // "could not write {path}: {os_error}" or "could not replace {path}: {os_error}".
    std::string message() const;
};

// The sibling an atomic write goes through: the file's name followed by ".tmp".
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// This process's atomic writes of one file take turns, since they share its temporary sibling;
// writes of different files never wait for each other. Holding a file's turn keeps the
// process's atomic writes of that file waiting until the guard goes.
[[nodiscard]] KeyedTurns::Guard hold_atomic_writes(const std::filesystem::path& path);

// Writes `bytes` to the temporary sibling (created 0666 before the umask, close-on-exec),
// flushes it to disk, then renames it over `path`. On failure the sibling is removed and `path`
// is left as it was. Missing parent folders are not created.
std::expected<void, WriteError> try_write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates or truncates `path` and writes `bytes` into it directly, for the few files that are not
// replaced atomically.
std::expected<void, WriteError> try_write_file_in_place(const std::filesystem::path& path, std::string_view bytes);
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Why a whole-file read failed, for callers that tell the cases apart (a missing file that
// means "nothing stored yet", a limit with a message of its own).
struct ReadError {
    enum class Kind { open, too_large, read };
    Kind kind = Kind::open;
    OpenError open{};       // for `open`: why the file could not be opened (base/regular_file.h)
    int error_number = 0;   // for `read`: the system's error number

    // The reason alone: "No such file or directory", "not a regular file", "the file is
    // larger than {max_bytes} bytes", ...
    std::string reason(std::size_t max_bytes) const;
    // The operating system's wording with its number, as base/os_error.h gives it.
    std::string os_message(std::size_t max_bytes) const;
};

// The whole content of `path`, read only when it is a regular file of at most `max_bytes`: the
// limit is checked before reading and again on the bytes read, so neither a huge file nor one
// that keeps growing is taken into memory. A link at the path itself is followed or refused
// (ELOOP) as `links` says.
std::expected<std::string, ReadError> try_read_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                    Links links = Links::follow);

// The same for `name` inside the folder open as `dir_fd`, for walks that hold a folder open.
std::expected<std::string, ReadError> try_read_file_at(int dir_fd, const std::filesystem::path& name,
                                                       std::size_t max_bytes, Links links = Links::follow);

// The whole content of `path`, or "could not read {path}: {reason}". Only a regular file is
// read (a link to one is followed): anything else is refused at once, a named pipe with
// "not a regular file" rather than a wait for a writer. Files larger than `max_bytes` are
// refused without reading them to the end.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = default_read_limit);

}  // namespace base
