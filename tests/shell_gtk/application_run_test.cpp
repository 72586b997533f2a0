// The application's run loop under a real GTK: setup, run events, exit status and the
// in-place restart.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "shell/application.h"
#include "support/application_harness.h"
#include "support/child_role.h"
#include "support/process_watch.h"
#include "support/temp_dir.h"

namespace {

// The identifier is made per call because a GApplication whose id is already owned on the session
// bus acts as a remote for that instance. On failure this records the error and returns null, so
// callers assert the pointer before using it.
std::unique_ptr<shell::Application> make_app(std::vector<std::string> arguments = {"kestrova"}) {
    auto created = shell::Application::create({support::unique_identifier("run"), std::move(arguments)});
    if (!created) {
        ADD_FAILURE() << created.error();
        return nullptr;
    }
    return std::move(*created);
}


// A copy of what a run event carried, kept for comparison after the run. The code is empty for
// events without an exit status, such as reopen.
struct Seen {
    shell::RunEventKind kind;
    std::optional<int> code;
    friend bool operator==(const Seen&, const Seen&) = default;
};

TEST(ApplicationRun, ExitRaisesExitRequestedThenExitOnceAndEndsWithItsStatus) {
    auto app = make_app({"kestrova", "--flag", "kestrova://x"});
    ASSERT_TRUE(app);
    std::vector<Seen> events;
    int setups = 0;
    // Declared outside the setup callback, so that it lasts for the whole run and not just for
    // setup.
    support::RunWatchdog watchdog;
    const int status = app->run(
        [&](shell::Application& a) -> base::Status {
            ++setups;
            watchdog.arm(a);
            // The program name is not part of the launch arguments.
            EXPECT_EQ(a.launch_arguments(), (std::vector<std::string>{"--flag", "kestrova://x"}));
            // From another thread, twice: the first exit wins, the second changes nothing.
            std::thread([&a] {
                // The thread is joined before setup returns, so both calls arrive in this order
                // while setup is still running. The request must be kept until the loop can act on
                // it.
                a.exit(3);
                a.exit(5);
            }).join();
            return {};
        },
        [&](shell::Application&, const shell::RunEvent& event) {
            // Although exit was called on another thread, its events must be raised on the thread
            // that runs the default main context.
            EXPECT_TRUE(g_main_context_is_owner(g_main_context_default()));
            events.push_back({event.kind, event.exit_code});
        });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(setups, 1);
    // Both events carry 3. The later exit(5) changes no code and adds no event.
    const std::vector<Seen> expected{{shell::RunEventKind::exit_requested, 3}, {shell::RunEventKind::exit, 3}};
    EXPECT_EQ(events, expected);
}

TEST(ApplicationRun, AFailingSetupEndsTheRunAsAFatalError) {
    auto app = make_app();
    ASSERT_TRUE(app);
    try {
        // A failed setup leaves run() by a thrown Panic, so the next line is reached only if the
        // error was swallowed. The message is a fixed prefix followed by the text from setup.
        app->run([](shell::Application&) -> base::Status { return base::fail("no sidecar"); }, {});
        ADD_FAILURE() << "run returned";
    } catch (const base::Panic& panic) {
        EXPECT_EQ(panic.message(), "failed to set up the application: no sidecar");
    }
}

TEST(ApplicationRun, AnInvalidIdentifierIsRefused) {
    auto created = shell::Application::create({"not an id", {}});
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "`not an id` is not a valid application identifier");
}

TEST(ApplicationRun, ActivatingTheRunningInstanceRaisesReopen) {
    auto app = make_app();
    ASSERT_TRUE(app);
    std::vector<Seen> events;
    support::RunWatchdog watchdog;
    const int status = app->run(
        [&](shell::Application& a) -> base::Status {
            watchdog.arm(a);
            GApplication* gapp = g_application_get_default();
            GDBusConnection* bus = gapp != nullptr ? g_application_get_dbus_connection(gapp) : nullptr;
            // Without a bus no activation can arrive, and nothing else would end this run, so it
            // exits here after recording the failure.
            if (bus == nullptr) {
                ADD_FAILURE() << "no session bus";
                a.exit(1);
                return {};
            }
            // What a desktop launcher sends to a running instance.
            g_dbus_connection_call(bus, a.identifier().c_str(), g_application_get_dbus_object_path(gapp),
                                   "org.freedesktop.Application", "Activate", g_variant_new("(a{sv})", nullptr),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
            // The call above is asynchronous and ignores its reply. The request is addressed to
            // this very process, so the main loop has to start before it can be answered; waiting
            // for the reply here would block the thread that must handle it.
            return {};
        },
        [&](shell::Application& a, const shell::RunEvent& event) {
            events.push_back({event.kind, event.exit_code});
            // This exit is what ends the run, so the status 0 below also depends on reopen having
            // been raised.
            if (event.kind == shell::RunEventKind::reopen) {
                a.exit(0);
            }
        });
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(events.empty());
    // Only the first event is compared, because the exit raises further ones after it.
    EXPECT_EQ(events.front(), (Seen{shell::RunEventKind::reopen, std::nullopt}));
}

// --- Restart in place -------------------------------------------------------------------
// The test starts this same test program as a child in the role "relaunch-first"; the child
// keeps a descriptor open without close-on-exec and restarts itself; the new image (role
// "relaunch-second") writes what it sees to a file.

constexpr const char* kOut = "KESTROVA_TEST_OUT";
// The environment survives execv, so these variables carry the output path, the descriptor number
// and the replace request from one image to the next.
constexpr const char* kLeakedFd = "KESTROVA_TEST_LEAKED_FD";
constexpr const char* kReplaceSelf = "KESTROVA_TEST_REPLACE_SELF";

// One test body serves both images, and the role variable picks the half to run. In an ordinary
// run of the suite the variable is unset and the test is skipped.
TEST(ApplicationRelaunchChild, Role) {
    const char* role = std::getenv(support::kChildRoleVariable);
    if (role == nullptr) {
        GTEST_SKIP() << "runs only as the child of ApplicationRelaunch";
    }
    if (std::string(role) == "relaunch-first") {
        // F_DUPFD returns the lowest free descriptor from 500 up and leaves close-on-exec off on
        // the copy. The high number keeps it clear of files the new image opens itself, so finding
        // it open there means it was inherited.
        const int fd = fcntl(open("/dev/null", O_RDONLY), F_DUPFD, 500);
        ASSERT_GE(fd, 500);
        setenv(kLeakedFd, std::to_string(fd).c_str(), 1);
        // Must be changed before the restart; otherwise the new image would take this branch again
        // and restart without end.
        setenv(support::kChildRoleVariable, "relaunch-second", 1);
        if (std::getenv(kReplaceSelf) != nullptr) {
            // An update installed in place: a new file now lives at the path this image ran from.
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
            const std::filesystem::path fresh = self.string() + ".new";
            // The copy is made under another name and then renamed over the original, because the
            // file of a running program cannot be opened for writing. The rename only redirects
            // the path: this process keeps running from the old file, which no longer has a name.
            std::filesystem::copy_file(self, fresh);
            std::filesystem::rename(fresh, self);
        }
        auto app = make_app();
        ASSERT_TRUE(app);
        bool exit_seen = false;
        app->run(
            [](shell::Application& a) -> base::Status {
                // A successful restart replaces the process image, so control never comes back to
                // the code after run().
                a.relaunch();
                return {};
            },
            [&](shell::Application&, const shell::RunEvent&) { exit_seen = true; });
        ADD_FAILURE() << "the process was not replaced (exit events seen: " << exit_seen << ")";
        return;
    }
    // From here on this is the restarted image. It writes leaked, then old-image, then one
    // argument per line, and the parent reads them by that position.
    const int fd = std::atoi(std::getenv(kLeakedFd));
    std::ofstream out(std::getenv(kOut));
    // F_GETFD fails with -1 on a closed descriptor, so "leaked=0" means that it did not survive
    // the restart.
    out << "leaked=" << (fcntl(fd, F_GETFD) != -1) << '\n';
    // Linux appends " (deleted)" to this link when the file a process runs from has been removed
    // or replaced.
    const std::string image = std::filesystem::read_symlink("/proc/self/exe");
    out << "old-image=" << image.ends_with(" (deleted)") << '\n';
    for (const auto& argument : support::own_command_line()) {
        out << argument << '\n';
    }
}

// Runs `exe` as the child that restarts itself (replacing its own file first when asked) and
// returns the lines the restarted image wrote.
std::vector<std::string> relaunch_child(const std::string& exe, const std::vector<std::string>& arguments,
                                        const std::string& out, bool replace_self) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
        // Set after the fork, so the variables reach the child but leave the environment of the
        // test process alone.
        setenv(support::kChildRoleVariable, "relaunch-first", 1);
        setenv(kOut, out.c_str(), 1);
        if (replace_self) {
            setenv(kReplaceSelf, "1", 1);
        }
        std::vector<char*> argv;
        for (const auto& a : arguments) {
            // execv takes pointers to non-const char but does not modify the strings. They belong
            // to arguments, which outlives the call.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the parent, and 127 makes the status check below fail.
        _exit(127);
    }
    int status = 0;
    // Replacing an image keeps the process id, so this one wait lasts until the restarted program
    // has ended as well. Its status is 0 only if the role test passed there.
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // If the child wrote nothing the result is empty, which is why callers check the size before
    // indexing.
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ApplicationRelaunch, StartsTheSameProgramWithTheSameArgumentsAndNoInheritedDescriptors) {
    support::TempDir dir;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string out = dir / "relaunched.txt";
    // The path is included as argv[0]. The filter limits the child to the role test, so it does
    // not run the whole suite and fork again.
    const std::vector<std::string> arguments{exe, "--gtest_filter=ApplicationRelaunchChild.Role", "--gtest_color=no"};

    const std::vector<std::string> lines = relaunch_child(exe, arguments, out, false);
    ASSERT_GE(lines.size(), 2u) << "the restarted program wrote nothing";
    EXPECT_EQ(lines[0], "leaked=0");
    // The first two lines are the status lines; the rest must equal the original command line,
    // program name included.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), arguments);
}

TEST(ApplicationRelaunch, AfterTheExecutableWasReplacedTheNewFileStarts) {
    support::TempDir dir;
    // A copy of this program, so that replacing it leaves the build alone.
    const std::string exe = dir / "app-under-test";
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), exe);
    const std::string out = dir / "relaunched.txt";
    const std::vector<std::string> arguments{exe, "--gtest_filter=ApplicationRelaunchChild.Role", "--gtest_color=no"};

    const std::vector<std::string> lines = relaunch_child(exe, arguments, out, true);
    ASSERT_GE(lines.size(), 2u) << "the restarted program wrote nothing";
    // A restart that executed the old file through /proc/self/exe would report old-image=1.
    // Starting from the path picks up the file renamed into place.
    EXPECT_EQ(lines[1], "old-image=0") << "the restart ran the replaced file instead of the new one";
}

}  // namespace
