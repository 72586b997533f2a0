/*
 * Moves a tar stream into a folder tree, one member at a time. run fetches a member and hands it
 * to take, which decides by name and type whether to skip it, make a folder, write a file or
 * refuse the archive. write_file then streams the content from the reader to disk and hashes the
 * same bytes if asked. The first failure ends the run, and what was written before it stays on
 * disk.
 */
#include "release/unpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/write_all.h"
#include "release/member_names.h"
#include "release/sha256.h"
#include "release/tar_reader.h"

namespace release {
namespace {

// A member marked sparse does not count as regular even when its type byte says so, because its
// stored bytes are not the file's content in full.
bool is_regular(const TarEntry& entry) {
    return (entry.type == tar_type::regular || entry.type == tar_type::regular_old ||
            entry.type == tar_type::contiguous) &&
           !entry.pax_sparse;
}

class Unpacker {
public:
    Unpacker(ByteSource& tar_stream, int root_fd, const UnpackRules& rules)
        : reader_(tar_stream), tree_(root_fd, rules.folder_mode), rules_(rules) {}

    base::Result<UnpackedDigests> run() {
        for (;;) {
            auto next = reader_.next();
            if (!next) {
                return base::fail(std::move(next.error()));
            }
            // An empty optional is the end of the archive, while an error above is a failure to
            // read it.
            if (!*next) {
                return std::move(digests_);
            }
            if (auto taken = take(**next); !taken) {
                return base::fail(std::move(taken.error()));
            }
        }
    }

private:
    base::Status take(const TarEntry& entry) {
        const std::string name = package_member_name(entry.path);
        if (name.empty() || name == ".") {
            return {};  // the archive's root
        }
        if (!is_safe_relative_path(name)) {
            return base::fail(fmt::format("unsafe path in package: {}", name));
        }
        if (is_regular(entry)) {
            if (rules_.admit_file) {
                // Runs before the file is created, so a refused member does not replace an earlier
                // file of the same name.
                if (auto admitted = rules_.admit_file(name); !admitted) {
                    return admitted;
                }
            }
            return write_file(canonical_member_path(name), entry.mode);
        }
        if (entry.type == tar_type::directory) {
            // The member's own mode is not used: folder modes come from the rules or the umask.
            if (auto made = tree_.folder(canonical_member_path(name)); !made) {
                return failed(made.error());
            }
            return {};
        }
        if (entry.type == tar_type::pax_global || entry.type == tar_type::pax_local) {
            return {};
        }
        // Links stay out: the tree's files are the package's own, nothing else.
        const std::string kind = entry.pax_sparse ? tar_type_name(tar_type::gnu_sparse) : tar_type_name(entry.type);
        return base::fail(fmt::format("unsupported entry {} ({})", name, kind));
    }

    base::Status write_file(std::string canonical, std::uint32_t member_mode) {
        // With a file_mode rule the file starts as 0600 and gets its final mode after the content;
        // without one this mode, less the umask, is final.
        auto file = tree_.create_file(canonical, rules_.file_mode ? 0600 : 0666);
        if (!file) {
            return failed(file.error());
        }
        const int fd = file->get();
        const bool hashing = rules_.digests == Digests::take;
        auto copied = reader_.read_content([&](std::string_view bytes) -> base::Status {
            if (hashing) {
                hasher_.update(bytes);
            }
            if (const int error = base::write_all(fd, bytes); error != 0) {
                return failed({canonical, error});
            }
            return {};
        });
        if (!copied) {
            return copied;
        }
        // fchmod is not subject to the umask and needs the open descriptor, so it precedes close.
        // The result of close counts because some file systems report a failed write only then.
        // release gives up ownership, so the descriptor is not closed twice.
        if ((rules_.file_mode && ::fchmod(fd, rules_.file_mode(member_mode)) != 0) || ::close(file->release()) != 0) {
            const int error = errno;
            return failed({canonical, error});
        }
        if (hashing) {
            // A later member of the same path overwrites the digest, just as its file replaced the
            // earlier one. The path is moved only here, after the last error that needs it.
            digests_.insert_or_assign(std::move(canonical), hasher_.hex_digest());
        }
        return {};
    }

    base::Status failed(const TreeError& error) const {
        return base::fail(rules_.write_error ? rules_.write_error(error) : base::os_error_text(error.error));
    }

    TarReader reader_;
    TreeWriter tree_;
    // Held by reference, so the rules must outlive the unpacker.
    const UnpackRules& rules_;
    Sha256 hasher_;
    UnpackedDigests digests_;
};

}  // namespace

std::string path_and_system_text(const TreeError& error) {
    return fmt::format("{}: {}", error.path, base::os_error_text(error.error));
}

base::Result<UnpackedDigests> unpack_tree(ByteSource& tar_stream, int root_fd, const UnpackRules& rules) {
    return Unpacker(tar_stream, root_fd, rules).run();
}

}  // namespace release
