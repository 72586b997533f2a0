// Terminal output throughput: `cat` of a 100 MB file through a terminal session, every chunk
// base64-encoded and handed to the event sink, vs reading the same kind of pseudo-terminal
// raw with plain blocking reads. Both runs start the same shell and type the same command;
// the ratio (raw time / session time) is the share of the terminal's own speed that reaches
// the pages. Target: at least 0.7.
// Run: build/bench/kestrova_bench_terminal [megabytes]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "desktop/terminal.h"
#include "desktop/terminal_launch.h"
#include "desktop/terminal_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 16384;
constexpr int kRounds = 5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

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
    void emit(std::string event, nlohmann::json payload) override {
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
    base::Status emit_to(std::string, std::string, nlohmann::json) override { return {}; }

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

Run through_session(const std::string& command) {
    terminal::Terminals terminals(terminal::TerminalHost{
        .environment = shell_environment,
        .login_shell = [] { return std::optional<std::string>("/bin/sh"); },
        .withheld_variables = {},
    });
    auto sink = std::make_shared<CountingSink>();
    const auto start = Clock::now();
    if (auto opened = terminal::terminal_open(sink, terminals, "bench", std::nullopt, 120, 40); !opened) {
        die(opened.error());
    }
    if (auto written = terminal::terminal_write(terminals, "bench", base::base64::encode(command)); !written) {
        die(written.error());
    }
    sink->wait_for_end();
    return Run{seconds(Clock::now() - start), sink->bytes(), sink->chunks()};
}

Run raw(const std::string& command) {
    const auto start = Clock::now();
    auto pair = terminal::open_pty(terminal::WindowSize{.rows = 40, .cols = 120});
    if (!pair) {
        die(pair.error());
    }
    const int master = pair->master.get();
    auto child = terminal::spawn_on_pty(*pair, terminal::ShellCommand{
                                                   .program = "/bin/sh",
                                                   .arguments = {"-l"},
                                                   .working_directory = "/",
                                                   .environment = terminal::shell_environment(shell_environment(), {}),
                                               });
    if (!child) {
        die(child.error());
    }
    if (::write(master, command.data(), command.size()) != static_cast<ssize_t>(command.size())) {
        die("could not type the command");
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

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    std::string folder_pattern = (fs::temp_directory_path() / "kestrova-terminal-bench-XXXXXX").string();
    if (::mkdtemp(folder_pattern.data()) == nullptr) {
        die("could not make a temporary folder");
    }
    const fs::path folder = folder_pattern;
    const fs::path file = make_file(folder, megabytes * 1000 * 1000);
    const std::string command = "exec cat " + file.string() + "\n";
    const double mb = static_cast<double>(fs::file_size(file)) / 1e6;

    std::vector<double> session_times;
    std::vector<double> raw_times;
    Run session_run;
    Run raw_run;
    for (int round = 0; round < kRounds; ++round) {
        raw_run = raw(command);
        raw_times.push_back(raw_run.seconds);
        session_run = through_session(command);
        session_times.push_back(session_run.seconds);
    }
    fs::remove_all(folder);

    const double raw_s = median(raw_times);
    const double session_s = median(session_times);
    fmt::print("terminal output, cat of {:.0f} MB (median of {} rounds)\n", mb, kRounds);
    fmt::print("  raw pseudo-terminal reads: {:7.3f} s  {:7.1f} MB/s  {} reads, {} bytes\n", raw_s, mb / raw_s,
               raw_run.chunks, raw_run.bytes);
    fmt::print("  session to event sink:     {:7.3f} s  {:7.1f} MB/s  {} events, {} bytes\n", session_s,
               mb / session_s, session_run.chunks, session_run.bytes);
    const double ratio = raw_s / session_s;
    fmt::print("  ratio (raw time / session time): {:.2f}  (target >= 0.70: {})\n", ratio,
               ratio >= 0.7 ? "met" : "NOT met");
    return 0;
}
