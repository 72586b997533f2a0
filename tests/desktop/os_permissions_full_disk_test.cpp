/*
 * Builds small home folders whose protected file and folder are absent, open or closed, and
 * compares the full disk state read from them. File modes do not stop root, so cases with closed
 * places run the probe in a forked child without root's rights, which sends the state back as its
 * exit code. Cases that close nothing call the probe directly.
 */
#include "desktop/os_permissions_full_disk.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using os_permissions::FullDiskProbePaths;
using os_permissions::PermissionStatus;

// Travels in the same exit code as the permission states, so it must differ from each of their
// values.
constexpr int kCouldNotDropPrivileges = 100;

// Probes in a child process that holds no power to read past file modes (the "nobody" user
// when the tests run as root), so that a place closed to the program is really refused.
PermissionStatus probe_unprivileged(const std::optional<FullDiskProbePaths>& paths) {
    // The child leaves through _exit on each path. Returning would let it carry on with the
    // parent's tests and remove the parent's temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            const uid_t nobody = 65534;
            // Groups go first, because once the user id has changed the process may no longer
            // change them. Setting the real, effective and saved ids together leaves no way back
            // to root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0) {
                ::_exit(kCouldNotDropPrivileges);
            }
        }
        ::_exit(static_cast<int>(os_permissions::probe_full_disk(paths)));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only when the child ended by itself and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), kCouldNotDropPrivileges);
    // An exit code keeps just eight bits, so the states must lie between 0 and 255.
    return static_cast<PermissionStatus>(WEXITSTATUS(status));
}

TEST(FullDiskProbe, LooksUnderTheHomeFolder) {
    const std::optional<FullDiskProbePaths> paths =
        os_permissions::full_disk_probe_paths("/home/ada");
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->protected_file,
              fs::path("/home/ada/Library/Application Support/com.apple.TCC/TCC.db"));
    EXPECT_EQ(paths->protected_folder, fs::path("/home/ada/Library/Safari"));
    // Without a home folder there are no paths, and the probe is given an empty optional.
    EXPECT_FALSE(os_permissions::full_disk_probe_paths(std::nullopt).has_value());
}

TEST(FullDiskProbe, WithoutAHomeFolderTheStateIsUnknown) {
    EXPECT_EQ(os_permissions::probe_full_disk(std::nullopt), PermissionStatus::unknown);
}

// How a case prepares a place: not created, created with its usual mode, or created and then
// stripped of all permissions.
enum class Place { absent, open, closed };

TEST(FullDiskProbe, TheFileDecidesFirstThenTheFolder) {
    struct Case {
        const char* name;
        Place file;
        Place folder;
        PermissionStatus expected;
    };
    const Case cases[] = {
        {"readable file", Place::open, Place::absent, PermissionStatus::granted},
        {"readable file, closed folder not looked at", Place::open, Place::closed,
         PermissionStatus::granted},
        {"closed file, open folder not looked at", Place::closed, Place::open,
         PermissionStatus::denied},
        {"closed file", Place::closed, Place::absent, PermissionStatus::denied},
        {"no file, listable folder", Place::absent, Place::open, PermissionStatus::granted},
        {"no file, closed folder", Place::absent, Place::closed, PermissionStatus::denied},
        {"neither", Place::absent, Place::absent, PermissionStatus::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir home;
        // The child may run as another user, who needs search permission on the home folder.
        // Without it, even an open file would look closed.
        fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        const std::optional<FullDiskProbePaths> paths =
            os_permissions::full_disk_probe_paths(home.path().string());
        ASSERT_TRUE(paths.has_value());
        if (c.file != Place::absent) {
            // write takes a path relative to the temporary folder, here "Library/Application
            // Support/com.apple.TCC/TCC.db".
            home.write(paths->protected_file.lexically_relative(home.path()), "database");
            if (c.file == Place::closed) {
                // Closed only after writing, since a file without permissions could not be opened
                // to fill it.
                fs::permissions(paths->protected_file, fs::perms::none);
            }
        }
        if (c.folder != Place::absent) {
            fs::create_directories(paths->protected_folder);
            if (c.folder == Place::closed) {
                fs::permissions(paths->protected_folder, fs::perms::none);
            }
        }
        EXPECT_EQ(probe_unprivileged(paths), c.expected);
    }
}

TEST(FullDiskProbe, PlacesThatCannotExistAreUnknownNotDenied) {
    const support::TempDir home;
    fs::permissions(home.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // With a plain file named Library, looking up anything below it fails because a parent is no
    // folder. That is neither absence nor refusal, and it must not read as denied.
    home.write("Library", "a file where the folder would be");
    EXPECT_EQ(probe_unprivileged(os_permissions::full_disk_probe_paths(home.path().string())),
              PermissionStatus::unknown);
}

// Only a regular file answers for the protected file: a named pipe there is passed over at once
// instead of holding the probe until something writes to it, and so is a folder.
TEST(FullDiskProbe, WhatIsNoRegularFileAtTheFilesPlaceLeavesItToTheFolder) {
    const support::TempDir home;
    const std::optional<FullDiskProbePaths> paths = os_permissions::full_disk_probe_paths(home.path().string());
    ASSERT_TRUE(paths.has_value());
    support::make_named_pipe(paths->protected_file);
    EXPECT_EQ(support::returns_despite_pipe(paths->protected_file,
                                            [&] { return os_permissions::probe_full_disk(paths); }),
              PermissionStatus::unknown);
    // The pipe stays in place, so granted can only come from the folder.
    fs::create_directories(paths->protected_folder);
    EXPECT_EQ(support::returns_despite_pipe(paths->protected_file,
                                            [&] { return os_permissions::probe_full_disk(paths); }),
              PermissionStatus::granted);

    // The pipe has to go before a folder can take its name. The protected folder is removed too,
    // so a readable folder at the file's place would be the only possible source of a wrong
    // granted.
    fs::remove(paths->protected_file);
    fs::create_directories(paths->protected_file);
    fs::remove(paths->protected_folder);
    EXPECT_EQ(os_permissions::probe_full_disk(paths), PermissionStatus::unknown);
}

}  // namespace
