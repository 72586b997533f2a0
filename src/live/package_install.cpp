#include "live/package_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/regular_file.h"
#include "base/remove_tree.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "release/byte_source.h"
#include "release/member_names.h"
#include "release/sha256.h"
#include "release/tree_writer.h"
#include "release/unpack.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;

constexpr mode_t sidecar_mode = 0755;

std::string os_error() { return base::os_error_text(errno); }

// The build this process runs, and the builds the state file has in use, are never replaced:
// their files may be open or about to be run.
base::Status refuse_in_use(const LiveState& state, std::string_view build, std::optional<std::string_view> active) {
    const auto names = [&](const std::optional<std::string>& field) { return field && *field == build; };
    if ((active && *active == build) || names(state.current) || names(state.trying)) {
        return base::fail(fmt::format("build {} is in use and cannot be replaced", build));
    }
    return {};
}

// Unpacks a live-build package into the staging folder: only files the signed payload lists
// ("unexpected file in package: {name}"), with the modes the umask gives; a failure to create
// or write is the operating system's text. The digests of what was written come back.
base::Result<release::UnpackedDigests> unpack_package(release::ByteSource& tar_stream, int staging_fd,
                                                      const std::map<std::string, std::string>& listed) {
    const release::UnpackRules rules{
        .admit_file = [&](const std::string& name) -> base::Status {
            if (!listed.contains(name)) {
                return base::fail(fmt::format("unexpected file in package: {}", name));
            }
            return {};
        },
        .digests = release::Digests::take,
    };
    return release::unpack_tree(tar_stream, staging_fd, rules);
}

// Removes the staging folder when the install ends without having moved it into place,
// however it ends.
class StagingGuard {
public:
    explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
    ~StagingGuard() {
        if (armed_) {
            (void)base::remove_tree(path_);
        }
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    void disarm() { armed_ = false; }

private:
    fs::path path_;
    bool armed_ = true;
};

base::Status write_new_file(int dir_fd, const char* name, std::string_view bytes) {
    // O_EXCL: a package that carried a file of this name would otherwise have it replaced
    // after its digest was checked.
    base::UniqueFd fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        return base::fail(os_error());
    }
    if (const int error = base::write_all(fd.get(), bytes); error != 0) {
        return base::fail(base::os_error_text(error));
    }
    if (::close(fd.release()) != 0) {
        return base::fail(os_error());
    }
    return {};
}

// Every listed file against its signed digest, in key order. Files the unpack wrote were
// hashed as they were written; a listed file it did not write is read from the staging
// folder, which gives the digest's own message naming the full path when it is missing.
base::Status check_listed_files(const fs::path& staging, const LivePayload& payload, const release::UnpackedDigests& written) {
    for (const auto& [path, signed_digest] : payload.files) {
        std::string digest;
        if (const auto found = written.find(release::canonical_member_path(path)); found != written.end()) {
            digest = found->second;
        } else {
            auto read = release::sha256_file(staging / path);
            if (!read) {
                return base::fail(std::move(read.error()));
            }
            digest = std::move(*read);
        }
        if (!digests_equal(digest, signed_digest)) {
            return base::fail(fmt::format("{} does not match its signed sha256", path));
        }
    }
    return {};
}

base::Status make_sidecar_executable(int staging_fd, std::string_view sidecar) {
    auto file = release::open_below(staging_fd, sidecar, O_RDONLY | O_NONBLOCK);
    if (!file) {
        return base::fail(std::move(file.error()));
    }
    if (::fchmod(file->get(), sidecar_mode) != 0) {
        return base::fail(os_error());
    }
    return {};
}

// Unpacks and proves the tree in the staging folder, then moves it into place and records it.
base::Status stage_and_commit(const fs::path& root, const SignedManifest& manifest, const LivePayload& payload,
                              int archive_fd, std::optional<std::string_view> active_build) {
    const fs::path staging = staging_folder(root, payload.build);
    (void)base::remove_tree(staging);  // the leftover of an interrupted install
    if (::mkdir(staging.c_str(), 0777) != 0) {
        return base::fail(os_error());
    }
    StagingGuard guard(staging);
    const base::UniqueFd staging_fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging_fd) {
        return base::fail(os_error());
    }

    // The same descriptor that was hashed, read from its start and only as far as the
    // signed size.
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) {
        return base::fail(os_error());
    }
    auto decoded = release::GzipSource::from_file(archive_fd, payload.size);
    if (!decoded) {
        return base::fail(fmt::format("invalid package: {}", decoded.error()));
    }
    auto written = unpack_package(**decoded, staging_fd.get(), payload.files);
    if (!written) {
        return base::fail(std::move(written.error()));
    }
    decoded->reset();
    if (auto checked = check_listed_files(staging, payload, *written); !checked) {
        return checked;
    }
    if (auto executable = make_sidecar_executable(staging_fd.get(), payload.sidecar); !executable) {
        return executable;
    }
    if (auto stored = write_new_file(staging_fd.get(), std::string(manifest_file_name).c_str(),
                                     signed_manifest_file_text(manifest));
        !stored) {
        return stored;
    }

    // The replacement runs without the state file's lock, so that a confirmation or a rollback
    // (and the page waiting on one) never waits for an old tree to be removed. The check still
    // holds until the replacement: only the launch selection puts a build in use, and it has
    // run before any install can start; installs run one at a time.
    if (auto free = refuse_in_use(LiveState::load(root), payload.build, active_build); !free) {
        return free;
    }
    const fs::path target = root / payload.build;
    if (auto removed = base::remove_tree(target); !removed) {
        return removed;
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        return base::fail(os_error());
    }
    guard.disarm();

    auto saved = update_live_state(root, [&payload](LiveState& state) {
        state.pending = payload.build;
        state.max_seq = std::max(state.max_seq, payload.seq);
        return true;
    });
    if (!saved) {
        return base::fail(std::move(saved.error()));
    }
    return {};
}

}  // namespace

fs::path staging_folder(const fs::path& live_root, std::string_view build) {
    return live_root / (std::string(build) + ".tmp");
}

base::Status install_package(const fs::path& root, const SignedManifest& manifest, const LivePayload& payload,
                             const fs::path& archive, std::optional<std::string_view> active_build) {
    // The id names folders in the live root; verification already held it to the rule, and
    // this keeps a payload that skipped verification from naming anything else.
    if (!is_valid_build_id(payload.build)) {
        return base::fail("invalid build id");
    }
    if (auto free = refuse_in_use(LiveState::load(root), payload.build, active_build); !free) {
        return free;
    }

    // One descriptor for the size, the digest and the unpacking; a named pipe in the archive's
    // place is refused rather than waited on.
    const auto opened = base::open_regular_file(archive);
    if (!opened) {
        return base::fail(opened.error().os_message());
    }
    const base::UniqueFd& archive_fd = *opened;
    struct stat info {};
    if (::fstat(archive_fd.get(), &info) != 0) {
        return base::fail(os_error());
    }
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (length != payload.size) {
        return base::fail(fmt::format("package is {} bytes, expected {}", length, payload.size));
    }
    auto digest = release::sha256_fd(archive_fd.get());
    if (!digest) {
        return base::fail(std::move(digest.error()));
    }
    if (!digests_equal(*digest, payload.sha256)) {
        return base::fail("package sha256 does not match the signed manifest");
    }

    std::error_code error;
    fs::create_directories(root, error);
    if (error) {
        return base::fail(base::os_error_text(error.value()));
    }
    return stage_and_commit(root, manifest, payload, archive_fd.get(), active_build);
}

}  // namespace live_update
