#pragma once
// Unpacking a tar stream into a folder under the rules every install shares; each install
// adds its own (which files it takes, which modes they get, how its errors read).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "release/byte_source.h"
#include "release/tree_writer.h"

namespace release {

// The SHA-256 digest text of the final content of every regular file an unpack wrote, keyed
// by canonical_member_path. Taken while the content was written, so the unpacked tree need
// not be read again.
using UnpackedDigests = std::map<std::string, std::string>;

enum class Digests { skip, take };

// One install's own rules.
struct UnpackRules {
    // Called with each regular file's name before it is written; its error refuses the
    // archive. None: every file is taken.
    std::function<base::Status(const std::string& name)> admit_file{};
    // Folders the unpack creates get exactly this mode; none: 0777 less the umask.
    std::optional<mode_t> folder_mode{};
    // A file's final mode from the member's permission bits, set once its content is written
    // (until then only the owner may open it); none: 0666 less the umask, from the start.
    std::function<mode_t(std::uint32_t member_mode)> file_mode{};
    // The sentence of a failure to create or write something below the root.
    std::function<std::string(const TreeError&)> write_error{};
    Digests digests = Digests::skip;
};

// "{path}: {operating system's text}".
std::string path_and_system_text(const TreeError& error);

// Unpacks a decoded tar stream into the folder open as `root_fd`:
// - members named "", "." or "./" are skipped; other names must be safe relative paths
//   ("unsafe path in package: {name}");
// - regular and contiguous files that `rules` admit are written with their missing parent
//   folders; a later member of the same name replaces an earlier one; owners and times of the
//   archive are not applied;
// - folders are created with their missing parents; pax headers are skipped;
// - every other kind (links, devices, fifos, sparse files, unknown type bytes) is refused:
//   "unsupported entry {name} ({kind})".
// Nothing is ever created or opened through a symbolic link (tree_writer.h). The digests are
// empty unless `rules` ask for them.
base::Result<UnpackedDigests> unpack_tree(ByteSource& tar_stream, int root_fd, const UnpackRules& rules);

}  // namespace release
