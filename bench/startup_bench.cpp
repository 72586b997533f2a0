// Start-up time and memory of the program's main window against a bare WebKitGTK window that
// shows the same page (startup_bare_webkit). Both are launched alternately, each in its own
// process group with private data folders; the time runs from just before the launch to the
// first-paint line on the launched program's standard error, and the memory is the PSS summed
// over the launched process and every descendant (WebKit's web and network processes) one
// second after first paint.
// Each round launches each program twice: a first launch with empty data folders, then a later
// launch with the folders that first launch left, as a user's second start finds them. The
// machine-wide cache a desktop keeps warm for every program (the GL shader cache) is shared by
// all launches of the run and warmed by one untimed launch of each program: with a cold shader
// cache on every launch, the time would mostly measure shader compilation, not start-up.
// Needs a display and a session bus; run by hand:
//   xvfb-run -a -s "-screen 0 1600x1100x24" dbus-run-session -- build/bench/kestrova_bench_startup
// Besides the sums, each process of the trees is listed by name with its median PSS, and each
// ratio of the program to the bare window is taken per pair of launches made one after the
// other, with its median, lowest and highest over the run.
// Options: --runs N (rounds of a first and a later launch of each, default 10), --memory-runs N
// (first launches of each with compositing off, default 3), --program PATH, --bare PATH, --ui DIR,
// --timeout SECONDS.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "process_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kFirstPaint = "first paint of web view main";
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kTermGrace = std::chrono::seconds(3);

struct Options {
    int runs = 10;
    int memory_runs = 3;
    fs::path program;
    fs::path bare;
    fs::path ui = KESTROVA_UI_DIR;
    int timeout_seconds = 60;
};

enum class Subject { program, bare };
enum class Compositing { engine_default, disabled };
// A first launch finds empty data folders; a later one those a launch before it left.
enum class Launch { first, later };

struct Sample {
    bool painted = false;
    double first_paint_ms = 0;
    double pss_mb = 0;
    int processes = 0;
    // Each process of the tree, in the tree's order, by name ("WebKitWebProcess #2" for the
    // second of a name), with its PSS in MB.
    std::vector<std::pair<std::string, double>> members;
    bool needed_kill = false;
    std::string failure;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- one launch ----------------------------------------------------------------------------

struct Launched {
    pid_t pid = -1;
    int stderr_fd = -1;
};

std::vector<std::string> environment_for(const fs::path& home, const fs::path& shader_cache,
                                         Compositing compositing) {
    const std::set<std::string_view> replaced{"KESTROVA_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                              "DM_LOG_LEVEL", "NO_AT_BRIDGE", "WEBKIT_DISABLE_COMPOSITING_MODE",
                                              "MESA_SHADER_CACHE_DIR"};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!replaced.contains(text.substr(0, text.find('=')))) {
            env.emplace_back(text);
        }
    }
    env.push_back("KESTROVA_HOME=" + (home / "home").string());
    env.push_back("XDG_DATA_HOME=" + (home / "xdg-data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "xdg-cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "xdg-config").string());
    env.push_back("MESA_SHADER_CACHE_DIR=" + shader_cache.string());
    env.push_back("DM_LOG_LEVEL=debug");
    env.push_back("NO_AT_BRIDGE=1");
    if (compositing == Compositing::disabled) {
        env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    }
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// In a process group of its own, so that one signal reaches the launched program and every
// process it started; standard output is dropped, standard error comes back through a pipe.
std::optional<Launched> launch(std::vector<std::string> argv, std::vector<std::string> env) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    auto argv_pointers = c_strings(argv);
    auto env_pointers = c_strings(env);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv_pointers[0], &actions, &attributes, argv_pointers.data(),
                                  env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[1]);
    if (error != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }
    return Launched{pid, pipe_fds[0]};
}

// Reads standard error until `until`; true once a line holds the first-paint record. Lines
// are consumed as they come so the program never blocks on a full pipe.
struct StderrReader {
    int fd;
    std::string pending;
    std::string last_lines;
    bool closed = false;

    bool read_until(Clock::time_point until, bool stop_at_first_paint) {
        while (!closed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd poll_fd{fd, POLLIN, 0};
            if (poll(&poll_fd, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char buffer[8192];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                closed = got == 0 || errno != EINTR;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                last_lines = (last_lines + line + "\n").substr(last_lines.size() > 2000 ? 1000 : 0);
                if (stop_at_first_paint && line.find(kFirstPaint) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }
};

// SIGTERM to the group and to any descendant that left it, then SIGKILL after a grace period;
// reaps everything (the benchmark is a subreaper, so orphaned descendants come back to it).
// True when SIGKILL was needed.
bool end_process_group(pid_t pid, int stderr_fd) {
    auto signal_all = [pid](int sig) {
        kill(-pid, sig);
        for (const pid_t member : bench::tree_of(pid)) {
            kill(member, sig);
        }
    };
    const auto tree_before = bench::tree_of(pid);
    signal_all(SIGTERM);
    close(stderr_fd);
    bool killed = false;
    const auto deadline = Clock::now() + kTermGrace;
    while (true) {
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, WNOHANG);
        if (reaped < 0 && errno == ECHILD) {
            break;
        }
        if (reaped > 0) {
            continue;
        }
        if (killed && Clock::now() > deadline + kTermGrace) {
            fmt::print(stderr, "a launched process did not end after SIGKILL\n");
            break;
        }
        if (!killed && Clock::now() > deadline) {
            killed = true;
            signal_all(SIGKILL);
            for (const pid_t member : tree_before) {
                kill(member, SIGKILL);
            }
        }
        usleep(10'000);
    }
    return killed;
}

// The process's executable name, from its command line (the kernel's short name is cut at 15
// characters); "?" once it has gone.
std::string process_name(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return first.empty() ? std::string("?") : fs::path(first).filename().string();
}

// One launch with the data folders under `home`: emptied first for a first launch, kept as
// found for a later one.
Sample run_once(const Options& options, Subject subject, Compositing compositing, Launch kind, const fs::path& home,
                const fs::path& shader_cache) {
    Sample sample;
    if (kind == Launch::first) {
        fs::remove_all(home);
    }
    fs::create_directories(home);
    std::vector<std::string> argv = subject == Subject::program
                                        ? std::vector<std::string>{options.program.string()}
                                        : std::vector<std::string>{options.bare.string(), options.ui.string()};
    const auto start = Clock::now();
    auto launched = launch(std::move(argv), environment_for(home, shader_cache, compositing));
    if (!launched) {
        sample.failure = "could not launch";
        return sample;
    }
    StderrReader reader{launched->stderr_fd, {}, {}};
    sample.painted = reader.read_until(start + std::chrono::seconds(options.timeout_seconds), true);
    if (sample.painted) {
        sample.first_paint_ms = ms_between(start, Clock::now());
        reader.read_until(Clock::now() + kSettle, false);
        long total_kb = 0;
        std::map<std::string, int> seen;
        for (const pid_t member : bench::tree_of(launched->pid)) {
            const long kb = bench::pss_kb(member);
            total_kb += kb;
            ++sample.processes;
            const std::string name = process_name(member);
            const int nth = ++seen[name];
            sample.members.emplace_back(nth == 1 ? name : fmt::format("{} #{}", name, nth),
                                        static_cast<double>(kb) / 1024.0);
        }
        sample.pss_mb = static_cast<double>(total_kb) / 1024.0;
    } else {
        sample.failure = reader.closed ? "exited before first paint" : "no first paint before the time-out";
        sample.failure += "; last standard error:\n" + reader.last_lines;
    }
    sample.needed_kill = end_process_group(launched->pid, launched->stderr_fd);
    return sample;
}

// ---- report --------------------------------------------------------------------------------

struct Series {
    // Every launch in the order made, painted or not: the n-th of the program's and the n-th of
    // the bare window's were launched one after the other, under the same load.
    std::vector<Sample> launches;
    int failures = 0;
    int kills = 0;

    void add(Sample sample) {
        if (!sample.painted) {
            ++failures;
            fmt::print(stderr, "launch failed: {}\n", sample.failure);
        }
        kills += sample.needed_kill ? 1 : 0;
        launches.push_back(std::move(sample));
    }
    std::size_t painted() const {
        return static_cast<std::size_t>(std::ranges::count_if(launches, &Sample::painted));
    }
    template <class Field>
    std::vector<double> values(Field field) const {
        std::vector<double> out;
        for (const auto& sample : launches) {
            if (sample.painted) {
                out.push_back(sample.*field);
            }
        }
        std::ranges::sort(out);
        return out;
    }
};

double median(const std::vector<double>& sorted) {
    if (sorted.empty()) {
        return 0;
    }
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

std::string load_average() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) {
        return "unknown";
    }
    return fmt::format("{:.2f} {:.2f} {:.2f} ({} cpus)", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
}

// The program's value over the bare window's for each pair of launches made one after the
// other where both painted, sorted.
template <class Field>
std::vector<double> pair_ratios(const Series& program, const Series& bare, Field field) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(program.launches.size(), bare.launches.size()); ++i) {
        const Sample& ours = program.launches[i];
        const Sample& theirs = bare.launches[i];
        if (ours.painted && theirs.painted && theirs.*field > 0) {
            ratios.push_back(ours.*field / theirs.*field);
        }
    }
    std::ranges::sort(ratios);
    return ratios;
}

void print_ratio_row(std::string_view name, const std::vector<double>& ratios, double target) {
    if (ratios.empty()) {
        fmt::print("  {:<42} {:>8} {:>8} {:>8}   no pair painted\n", name, "-", "-", "-");
        return;
    }
    const auto held = std::ranges::count_if(ratios, [target](double ratio) { return ratio <= target; });
    fmt::print("  {:<42} {:>8.2f} {:>8.2f} {:>8.2f}   target <= {:.2f}: median {}, held in {}/{} pairs\n", name,
               median(ratios), ratios.front(), ratios.back(), target, median(ratios) <= target ? "held" : "missed", held,
               ratios.size());
}

void print_header(std::string_view title) {
    fmt::print("{:<44} {:>8} {:>8} {:>8}\n", title, "median", "min", "max");
}

void print_time_row(std::string_view name, const Series& series) {
    const auto times = series.values(&Sample::first_paint_ms);
    fmt::print("  {:<42} {:>8.0f} {:>8.0f} {:>8.0f}   {}/{} painted\n", name, median(times),
               times.empty() ? 0.0 : times.front(), times.empty() ? 0.0 : times.back(), series.painted(),
               series.launches.size());
}

void print_memory_row(std::string_view name, const Series& series) {
    const auto pss = series.values(&Sample::pss_mb);
    const auto procs = series.values(&Sample::processes);
    fmt::print("  {:<42} {:>8.0f} {:>8.0f} {:>8.0f}   {:.0f} processes\n", name, median(pss),
               pss.empty() ? 0.0 : pss.front(), pss.empty() ? 0.0 : pss.back(), median(procs));
}

// The median PSS of each process of the series' trees, by name, and in how many trees it was.
void print_process_rows(std::string_view name, const Series& series) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> by_member;
    for (const Sample& sample : series.launches) {
        for (const auto& [member, mb] : sample.members) {
            auto& values = by_member[member];
            if (values.empty()) {
                order.push_back(member);
            }
            values.push_back(mb);
        }
    }
    fmt::print("  {}\n", name);
    for (const std::string& member : order) {
        auto& values = by_member[member];
        std::ranges::sort(values);
        fmt::print("    {:<40} {:>8.1f} {:>8.1f} {:>8.1f}   in {}/{}\n", member, median(values), values.front(),
                   values.back(), values.size(), series.painted());
    }
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    options.program = self.parent_path() / "kestrova";
    options.bare = self / "startup_bare_webkit";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name(argv[i]);
        const char* value = argv[i + 1];
        if (name == "--runs") {
            options.runs = std::max(1, std::atoi(value));
        } else if (name == "--memory-runs") {
            options.memory_runs = std::max(0, std::atoi(value));
        } else if (name == "--program") {
            options.program = value;
        } else if (name == "--bare") {
            options.bare = value;
        } else if (name == "--ui") {
            options.ui = value;
        } else if (name == "--timeout") {
            options.timeout_seconds = std::max(1, std::atoi(value));
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        fmt::print(stderr, "usage: kestrova_bench_startup [--runs N] [--memory-runs N] [--program PATH] "
                           "[--bare PATH] [--ui DIR] [--timeout SECONDS]\n");
        return 2;
    }
    for (const auto& needed : {options->program, options->bare, options->ui / "index.html"}) {
        if (!fs::exists(needed)) {
            fmt::print(stderr, "not found: {}\n", needed.string());
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        fmt::print(stderr, "needs a display and a session bus: run under xvfb-run and dbus-run-session\n");
        return 2;
    }
    // Orphaned WebKit processes come back to this process, so every launch is reaped whole.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char scratch_template[] = "/tmp/kestrova-startbench-XXXXXX";
    if (mkdtemp(scratch_template) == nullptr) {
        fmt::print(stderr, "could not create a temporary folder\n");
        return 1;
    }
    const fs::path scratch = scratch_template;
    const std::string load_before = load_average();
    const auto run_start = Clock::now();

    const fs::path shader_cache = scratch / "shader-cache";
    auto home_of = [&](Subject subject) { return scratch / (subject == Subject::program ? "program" : "bare"); };
    std::map<std::tuple<Subject, Compositing, Launch>, Series> series;
    auto measure = [&](Subject subject, Compositing compositing, Launch kind) {
        series[{subject, compositing, kind}].add(
            run_once(*options, subject, compositing, kind, home_of(subject), shader_cache));
    };
    // Untimed: fills the shared shader cache, and the page cache with both programs' files.
    for (const Subject subject : {Subject::program, Subject::bare}) {
        (void)run_once(*options, subject, Compositing::engine_default, Launch::first, home_of(subject), shader_cache);
    }
    // Alternating, and swapping which goes first, so a drift in the machine's load falls on both.
    for (int i = 0; i < options->runs; ++i) {
        const Subject first = i % 2 ? Subject::bare : Subject::program;
        const Subject second = i % 2 ? Subject::program : Subject::bare;
        for (const Launch kind : {Launch::first, Launch::later}) {
            measure(first, Compositing::engine_default, kind);
            measure(second, Compositing::engine_default, kind);
        }
        fmt::print(stderr, "\rrounds {}/{}", i + 1, options->runs);
    }
    for (int i = 0; i < options->memory_runs; ++i) {
        measure(Subject::program, Compositing::disabled, Launch::first);
        measure(Subject::bare, Compositing::disabled, Launch::first);
        fmt::print(stderr, "\rfirst launches with compositing off {}/{}", i + 1, options->memory_runs);
    }
    fmt::print(stderr, "\n");
    fs::remove_all(scratch);

    auto of = [&](Subject subject, Compositing compositing, Launch kind) -> const Series& {
        return series[{subject, compositing, kind}];
    };
    constexpr auto on = Compositing::engine_default;
    constexpr auto off = Compositing::disabled;
    fmt::print("load average at start: {}; at end: {}\n", load_before, load_average());
    print_header("start to first paint, ms (window 1500x980)");
    for (const Launch kind : {Launch::first, Launch::later}) {
        const std::string_view name = kind == Launch::first ? "first launch" : "later launch";
        print_time_row(fmt::format("kestrova, {}", name), of(Subject::program, on, kind));
        print_time_row(fmt::format("bare WebKitGTK, {}", name), of(Subject::bare, on, kind));
    }
    if (options->memory_runs > 0) {
        print_time_row("kestrova, first launch, compositing off", of(Subject::program, off, Launch::first));
        print_time_row("bare WebKitGTK, first launch, compositing off", of(Subject::bare, off, Launch::first));
    }
    print_header("PSS of the process tree, MB (+1 s)");
    print_memory_row("kestrova, later launch", of(Subject::program, on, Launch::later));
    print_memory_row("bare WebKitGTK, later launch", of(Subject::bare, on, Launch::later));
    if (options->memory_runs > 0) {
        print_memory_row("kestrova, compositing off", of(Subject::program, off, Launch::first));
        print_memory_row("bare WebKitGTK, compositing off", of(Subject::bare, off, Launch::first));
    }
    // Each launch of the program over the bare window's launched next to it.
    print_header("kestrova / bare, per pair of launches");
    auto ratios = [&](Compositing compositing, Launch kind, auto field) {
        return pair_ratios(of(Subject::program, compositing, kind), of(Subject::bare, compositing, kind), field);
    };
    print_ratio_row("first paint, first launch", ratios(on, Launch::first, &Sample::first_paint_ms), 1.10);
    print_ratio_row("first paint, later launch", ratios(on, Launch::later, &Sample::first_paint_ms), 1.10);
    if (options->memory_runs > 0) {
        print_ratio_row("first paint, first launch, compositing off", ratios(off, Launch::first, &Sample::first_paint_ms),
                        1.15);
    }
    print_ratio_row("PSS, later launch", ratios(on, Launch::later, &Sample::pss_mb), 1.05);
    if (options->memory_runs > 0) {
        print_ratio_row("PSS, compositing off", ratios(off, Launch::first, &Sample::pss_mb), 1.05);
    }
    print_header("PSS by process, MB (+1 s)");
    print_process_rows("kestrova, later launch", of(Subject::program, on, Launch::later));
    print_process_rows("bare WebKitGTK, later launch", of(Subject::bare, on, Launch::later));
    if (options->memory_runs > 0) {
        print_process_rows("kestrova, compositing off", of(Subject::program, off, Launch::first));
        print_process_rows("bare WebKitGTK, compositing off", of(Subject::bare, off, Launch::first));
    }
    int kills = 0;
    for (const auto& [key, one] : series) {
        kills += one.kills;
    }
    fmt::print("launches that needed SIGKILL after SIGTERM: {}\n", kills);
    fmt::print("the run took {:.0f} s\n", ms_between(run_start, Clock::now()) / 1000.0);
    return 0;
}
