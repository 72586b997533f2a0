// Terminal output throughput: `cat` of a 100 MB file through a terminal session, against reading
// the same kind of pseudo-terminal raw with plain blocking reads, measured two ways in the same
// run: to the event sink (every chunk base64-encoded and handed over), and into a real
// application page that listens to "terminal://data" and decodes every chunk, which is what a
// user sees. All runs start the same shell and type the same command; each ratio is raw time /
// session time, the share of the terminal's own speed that gets through. Rounds alternate the
// three, so that a drift of the machine weighs on all alike, and each round's ratios are taken
// within the round; the report gives their median and spread and the machine's load at the start
// and the end. Targets: 0.9 to the sink; 0.8 into the page at the median, no round under 0.6.
// Needs a display (Xvfb) and a session bus; run by hand:
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/kestrova_bench_terminal [megabytes] [rounds]

#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "application_run.h"
#include "base/base64.h"
#include "desktop/terminal.h"
#include "desktop/terminal_launch.h"
#include "desktop/terminal_pty.h"
#include "shell/gtk/window_core.h"
#include "support/gtk_harness.h"
#include "support/main_window_pages.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 16384;
constexpr int kRounds = 8;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Lines of text, as a terminal mostly shows.
fs::path make_file(const fs::path& folder, std::size_t bytes) {
    const fs::path path = folder / "output.txt";
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (std::size_t written = 0, n = 0; written < bytes; written += line.size(), ++n) {
        line = fmt::format("{:08} The quick brown fox jumps over the lazy dog; 0123456789 abcdefghij\n", n);
        out << line;
    }
    return path;
}

std::vector<std::string> shell_environment() {
    return {"PATH=/usr/bin:/bin", "HOME=/", "PS1=$ "};
}

// Counts the bytes the pages would receive and wakes the waiter at the shell's end.
class CountingSink final : public shell::EventEmitter {
public:
    void emit(std::string event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        if (event == terminal::kDataEvent) {
            const auto& data = payload.at("data").get_ref<const std::string&>();
            const std::size_t padding = data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0;
            bytes_ += data.size() / 4 * 3 - padding;
            ++chunks_;
        } else {
            ended_ = true;
            done_.notify_all();
        }
    }
    base::Status emit_to(std::string, std::string, nlohmann::ordered_json) override { return {}; }

    void wait_for_end() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return ended_; });
    }
    std::size_t bytes() const { return bytes_; }
    std::size_t chunks() const { return chunks_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t bytes_ = 0;
    std::size_t chunks_ = 0;
    bool ended_ = false;
};

struct Run {
    double seconds = 0;
    std::size_t bytes = 0;
    std::size_t chunks = 0;
};

// Opens a session whose output goes to `events`, types `command` and waits with `wait_for_end`
// for the shell's end as its receiver sees it; the seconds from open to that end.
base::Result<double> through_session(const std::shared_ptr<shell::EventEmitter>& events, const std::string& command,
                                     const std::function<bool()>& wait_for_end) {
    terminal::Terminals terminals(terminal::TerminalHost{
        .environment = shell_environment,
        .login_shell = [] { return std::optional<std::string>("/bin/sh"); },
        .withheld_variables = {},
    });
    const auto start = Clock::now();
    if (auto opened = terminal::terminal_open(events, terminals, "bench", std::nullopt, 120, 40); !opened) {
        return base::fail(opened.error());
    }
    if (auto written = terminal::terminal_write(terminals, "bench", base::base64::encode(command)); !written) {
        return base::fail(written.error());
    }
    if (!wait_for_end()) {
        return base::fail("the shell's end did not arrive");
    }
    return seconds(Clock::now() - start);
}

base::Result<Run> to_sink(const std::string& command) {
    auto sink = std::make_shared<CountingSink>();
    auto took = through_session(sink, command, [&] {
        sink->wait_for_end();
        return true;
    });
    if (!took) {
        return base::fail(took.error());
    }
    return Run{*took, sink->bytes(), sink->chunks()};
}

// The page counts what it decodes of each chunk, as a terminal view would decode it to draw, and
// settles window.terminalEnd once it has run the shell's end, which follows all its output.
constexpr const char* kListen = R"(
    await window.__CASEMENT__.listen('terminal://data', e => {
        window.terminalBytes += atob(e.payload.data).length; window.terminalChunks += 1; });
    await window.__CASEMENT__.listen('terminal://exit', () => { window.terminalEnded(); });
    return true;)";

constexpr const char* kReset = R"(
    window.terminalBytes = 0; window.terminalChunks = 0;
    window.terminalEnd = new Promise(resolve => { window.terminalEnded = resolve; });
    return true;)";

base::Result<Run> into_page(const std::shared_ptr<shell::AppPages>& pages, WebKitWebView* page,
                            const std::string& command) {
    if (!support::call_js(page, kReset)) {
        return base::fail("the page could not be reset");
    }
    // One call that the page answers once it has run the shell's end: no polling, so the time
    // stops when the page is done, not at the next poll or whatever wakes the loop next.
    auto took = through_session(pages, command, [&] {
        auto ended = support::call_js(page, "await window.terminalEnd; return true;", std::chrono::minutes(5));
        return ended && *ended == "true";
    });
    if (!took) {
        return base::fail(took.error());
    }
    auto counts = support::call_js(page, "return [window.terminalBytes, window.terminalChunks];");
    if (!counts) {
        return base::fail("the page's counts could not be read: " + counts.error());
    }
    const auto parsed = nlohmann::json::parse(*counts);
    return Run{*took, parsed.at(0).get<std::size_t>(), parsed.at(1).get<std::size_t>()};
}

base::Result<Run> raw(const std::string& command) {
    const auto start = Clock::now();
    auto pair = terminal::open_pty(terminal::WindowSize{.rows = 40, .cols = 120});
    if (!pair) {
        return base::fail(pair.error());
    }
    const int master = pair->master.get();
    auto child = terminal::spawn_on_pty(*pair, terminal::ShellCommand{
                                                   .program = "/bin/sh",
                                                   .arguments = {"-l"},
                                                   .working_directory = "/",
                                                   .environment = terminal::shell_environment(shell_environment(), {}),
                                               });
    if (!child) {
        return base::fail(child.error());
    }
    if (::write(master, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        return base::fail("could not type the command");
    }
    std::vector<char> buffer(kChunk);
    Run run;
    for (;;) {
        const ssize_t got = ::read(master, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        run.bytes += static_cast<std::size_t>(got);
        ++run.chunks;
    }
    (void)terminal::wait_for_shell(*child);
    run.seconds = seconds(Clock::now() - start);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    std::vector<double> times;
    Run last;

    base::Status add(base::Result<Run> run) {
        if (!run) {
            return base::fail(run.error());
        }
        times.push_back(run->seconds);
        last = *run;
        return {};
    }
};

struct Figures {
    Series raw, sink, page;
};

base::Status measure(shell::Application& app, const std::string& command, int rounds, Figures& figures) {
    auto scene = support::open_main_window_pages(app, 900, 700);
    if (!scene) {
        return base::fail(scene.error());
    }
    auto* page = WEBKIT_WEB_VIEW(shell::gtk::content(scene->window));
    if (!support::wait_for_js(page, "document.title === 'app' && !!window.__CASEMENT__")) {
        return base::fail("the application's page did not load");
    }
    if (auto listening = support::call_js(page, kListen); !listening) {
        return base::fail("the page could not listen: " + listening.error());
    }
    base::Status outcome;
    for (int round = 0; round < rounds && outcome; ++round) {
        outcome = figures.raw.add(raw(command));
        if (outcome) {
            outcome = figures.sink.add(to_sink(command));
        }
        if (outcome) {
            outcome = figures.page.add(into_page(scene->pages, page, command));
        }
    }
    scene->pages.reset();
    return outcome;
}

void print(const char* what, const Series& series, double mb, const char* unit) {
    const double s = median(series.times);
    fmt::print("  {:<27}{:7.3f} s  {:7.1f} MB/s  {} {}, {} bytes\n", what, s, mb / s, series.last.chunks, unit,
               series.last.bytes);
}

// Each round's raw time over its session time: the median and the spread over the rounds.
void print_ratio(const char* what, const Series& raw, const Series& session, double target, double floor) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < raw.times.size() && i < session.times.size(); ++i) {
        ratios.push_back(raw.times[i] / session.times[i]);
    }
    const auto [low, high] = std::ranges::minmax(ratios);
    const double middle = median(ratios);
    fmt::print("  ratio {} (raw time / session time): median {:.2f}, min {:.2f}, max {:.2f}", what, middle, low,
               high);
    const bool met = middle >= target && (floor <= 0 || low >= floor);
    if (floor > 0) {
        fmt::print("  (target >= {:.2f}, no round under {:.2f}: {})\n", target, floor, met ? "met" : "NOT met");
    } else {
        fmt::print("  (target >= {:.2f}: {})\n", target, met ? "met" : "NOT met");
    }
    fmt::print("    rounds:");
    for (const double ratio : ratios) {
        fmt::print(" {:.2f}", ratio);
    }
    fmt::print("\n");
}

std::string load_text() {
    std::array<double, 3> load{};
    if (::getloadavg(load.data(), static_cast<int>(load.size())) != static_cast<int>(load.size())) {
        return "unknown";
    }
    return fmt::format("{:.2f} {:.2f} {:.2f}", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : kRounds;
    const std::string load_at_start = load_text();
    std::string folder_pattern = (fs::temp_directory_path() / "kestrova-terminal-bench-XXXXXX").string();
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        std::fprintf(stderr, "could not make a temporary folder\n");
        return 1;
    }
    const fs::path folder = folder_pattern;
    const fs::path file = make_file(folder, megabytes * 1000 * 1000);
    const std::string command = "exec cat " + file.string() + "\n";
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;

    Figures figures;
    const bool measured = bench::measure_in_application(
        "terminal", [&](shell::Application& app) { return measure(app, command, rounds, figures); });
    fs::remove_all(folder);
    if (!measured) {
        return 1;
    }
    const std::string load_at_end = load_text();
    fmt::print("terminal output, cat of {:.0f} MB (median of {} rounds)\n", mb, rounds);
    fmt::print("  load average (1, 5, 15 min): {} at the start, {} at the end\n", load_at_start, load_at_end);
    print("raw pseudo-terminal reads:", figures.raw, mb, "reads");
    print("session to event sink:", figures.sink, mb, "events");
    print("session into the page:", figures.page, mb, "events");
    print_ratio("at the sink", figures.raw, figures.sink, 0.9, 0);
    print_ratio("into the page", figures.raw, figures.page, 0.8, 0.6);
    return 0;
}
