// The real program, started as a user would: it opens its main window, later launches hand
// their arguments to it and end at once with status 0, and nothing along the way leaves a crash
// report. The program's instance identifier is fixed, so this test must be the only running
// copy of the program on its session bus (the window tests run one at a time under a private
// bus).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process_watch.h"
#include "support/script_file.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program sits one folder above the test programs in the build tree.
fs::path program_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kestrova";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name of an environment entry ("NAME=value", or "NAME" alone).
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the program's data and web storage moved into `root`, then
// `changes` applied in order: "NAME=value" sets a variable, "NAME" alone removes it.
std::vector<std::string> program_environment(const fs::path& root, const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<std::string> all{"KESTROVA_HOME=" + (root / "home").string(), "DRAVENMILL_HOME",
                                 "XDG_DATA_HOME=" + (root / "xdg").string(), "DM_LOG_LEVEL=info", "NO_AT_BRIDGE=1"};
    all.insert(all.end(), changes.begin(), changes.end());
    for (const std::string& change : all) {
        std::erase_if(environment,
                      [&](const std::string& entry) { return variable_name(entry) == variable_name(change); });
        if (change.find('=') != std::string::npos) {
            environment.push_back(change);
        }
    }
    return environment;
}

// One run of the program in its own process group (so that the web engine's helper processes
// go with it), its output kept in a file for the failure message. Killed if still running when
// the object goes.
class ProgramRun {
public:
    ProgramRun(const fs::path& root, const std::string& name, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment_changes = {})
        : output_(root / (name + ".out")) {
        std::vector<std::string> argv{program_path().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> environment = program_environment(root, environment_changes);
        std::vector<char*> argv_pointers;
        for (const auto& item : argv) {
            argv_pointers.push_back(const_cast<char*>(item.c_str()));
        }
        argv_pointers.push_back(nullptr);
        std::vector<char*> env_pointers;
        for (const auto& item : environment) {
            env_pointers.push_back(const_cast<char*>(item.c_str()));
        }
        env_pointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int error = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argv_pointers.data(),
                                      env_pointers.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(error);
            pid_ = -1;
        }
    }
    ~ProgramRun() { kill_group(); }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }

    // The exit status once the program has ended; none while it runs.
    std::optional<int> poll() {
        if (pid_ > 0 && !status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = raw;
            }
        }
        if (!status_) {
            return std::nullopt;
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }

    // Waits up to `limit` for the program to end.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!poll() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return poll();
    }

    // The signal that ended the program, when one did.
    std::optional<int> ending_signal() {
        if (!poll() || !WIFSIGNALED(*status_)) {
            return std::nullopt;
        }
        return WTERMSIG(*status_);
    }

    pid_t pid() const { return pid_; }

    void kill_group() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            if (!status_) {
                int raw = 0;
                ::waitpid(pid_, &raw, 0);
                status_ = raw;
            }
        }
    }

    std::string output() const { return read_file(output_); }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Waits until `text` appears in the file or the program ends; true when it appeared.
bool wait_for_line(ProgramRun& run, const fs::path& log, std::string_view text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(log).find(text) != std::string::npos) {
            return true;
        }
        if (run.poll()) {
            return read_file(log).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::vector<fs::path> crash_reports(const fs::path& home) {
    std::vector<fs::path> reports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home / "crashes", error)) {
        if (entry.path().filename().string().starts_with("panic-")) {
            reports.push_back(entry.path());
        }
    }
    return reports;
}

TEST(ProgramLaunch, OpensTheMainWindowAndLaterLaunchesHandOverAndEndAtOnce) {
    ASSERT_TRUE(fs::exists(program_path())) << program_path() << " is missing: build the kestrova target first";
    support::TempDir root;
    const fs::path home = root / "home";
    const fs::path log = home / "data" / "logs" / "casement.log";

    ProgramRun first(root.path(), "first", {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for_line(first, log, "main window created", 60s))
        << "the program did not open its main window; status "
        << (first.poll() ? std::to_string(*first.poll()) : "running") << "\n"
        << first.output();

    struct Later {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment_changes;
    };
    // A later launch hands over before it does anything of its own: it neither creates nor
    // migrates a data home, nor opens a log there.
    const fs::path fresh_home = root / "fresh-home";
    for (const Later& later : {Later{"hidden", {"--hidden"}, {}}, Later{"deep-link", {"kestrova://new-session"}, {}},
                               Later{"fresh-home", {}, {"KESTROVA_HOME=" + fresh_home.string()}}}) {
        ProgramRun second(root.path(), later.name, later.arguments, later.environment_changes);
        ASSERT_TRUE(second.started());
        const std::optional<int> status = second.wait(15s);
        ASSERT_TRUE(status.has_value()) << "the " << later.name << " launch did not end\n" << second.output();
        EXPECT_EQ(*status, 0) << "the " << later.name << " launch\n" << second.output();
        EXPECT_FALSE(first.poll().has_value()) << "the running instance ended after the " << later.name
                                               << " launch\n"
                                               << first.output();
    }
    // Only the first launch built a window.
    const std::string text = read_file(log);
    EXPECT_EQ(text.find("main window created"), text.rfind("main window created"));
    EXPECT_FALSE(fs::exists(fresh_home)) << "a later launch made a data home of its own";

    first.kill_group();
    EXPECT_TRUE(crash_reports(home).empty()) << read_file(crash_reports(home).front());
}

TEST(ProgramLaunch, ATerminationSignalStopsTheSidecarAndEndsTheProgramByThatSignal) {
    ASSERT_TRUE(fs::exists(program_path())) << program_path() << " is missing: build the kestrova target first";
    support::adopt_orphans();
    support::TempDir root;
    const fs::path home = root / "home";
    const fs::path log = home / "data" / "logs" / "casement.log";
    // A sidecar that never notices its parent went away: only being stopped ends it.
    const fs::path sidecar_pid = root / "sidecar.pid";
    const fs::path sidecar = support::write_script(
        root, "sidecar.sh",
        "echo $$ > '" + sidecar_pid.string() + "'\n" +
            R"(echo '{"type":"ready","endpoint":"http://127.0.0.1:9","coreReady":true}')" + "\nexec sleep 600");

    ProgramRun program(root.path(), "signalled", {}, {"TRELK_CODE_SIDECAR_BIN=" + sidecar.string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_line(program, log, "main window created", 60s)) << program.output();
    const auto pid = support::wait_for_pid_file(sidecar_pid, 30s, [&] { return program.poll().has_value(); });
    ASSERT_TRUE(pid.has_value()) << "the sidecar did not start\n" << program.output();

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(program.wait(30s).has_value()) << "the program did not end after SIGTERM\n" << program.output();
    EXPECT_EQ(program.ending_signal(), SIGTERM) << "status " << *program.poll() << "\n" << program.output();
    const bool sidecar_ended = support::wait_until_ended(*pid, 10s);
    if (!sidecar_ended) {
        ::kill(-*pid, SIGKILL);
    }
    EXPECT_TRUE(sidecar_ended) << "the sidecar outlived the program\n" << program.output();
    EXPECT_TRUE(crash_reports(home).empty()) << read_file(crash_reports(home).front());
}

TEST(ProgramLaunch, WithoutRoomForTheTrayImageTheProgramRunsOnWithoutItsTrayIcon) {
    ASSERT_TRUE(fs::exists(program_path())) << program_path() << " is missing: build the kestrova target first";
    support::TempDir root;
    const fs::path home = root / "home";
    const fs::path log = home / "data" / "logs" / "casement.log";
    // Every folder the tray image could be written to lies below a file: nothing can be made there.
    const fs::path blocked = root.write("blocked", "");
    ProgramRun first(root.path(), "no-tray", {},
                     {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + (blocked / "cache").string(),
                      "TMPDIR=" + (blocked / "tmp").string()});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for_line(first, log, "the tray icon is not shown", 60s))
        << "status " << (first.poll() ? std::to_string(*first.poll()) : "running") << "\n"
        << first.output();

    // Still there: a later launch reaches it, and it goes on running.
    ProgramRun later(root.path(), "later", {"--hidden"});
    ASSERT_TRUE(later.started());
    const std::optional<int> status = later.wait(15s);
    ASSERT_TRUE(status.has_value()) << later.output();
    EXPECT_EQ(*status, 0) << later.output();
    EXPECT_FALSE(first.poll().has_value()) << first.output();

    first.kill_group();
    EXPECT_TRUE(crash_reports(home).empty()) << read_file(crash_reports(home).front());
}

}  // namespace
