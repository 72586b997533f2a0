// The sidecar supervisor, measured against baselines taken in the same run:
//  1. Latency from a ready line written to the sidecar's standard output to the answer of a
//     waiting endpoint request, vs a bare reader thread handing the line to a waiting thread.
//  2. A start of the demo sidecar to its published endpoint through the supervisor, vs spawning
//     the same program by hand and reading its output until the ready line.
//  3. The same supervised start while the sidecar floods its standard error at 1 MB/s, and the
//     processor time the supervisor then spends per second of flood.
// Run: build/bench/kestrova_bench_sidecar

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backend/output_lines.h"
#include "backend/sidecar_launch.h"
#include "backend/supervision.h"
#include "base/log.h"
#include "base/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Pipe {
    base::UniqueFd read;
    base::UniqueFd write;
};

Pipe make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    return {base::UniqueFd(ends[0]), base::UniqueFd(ends[1])};
}

void write_all(int fd, const std::string& text) {
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror("write");
        std::exit(1);
    }
}

// 1. The supervisor's reader and the endpoint wait, fed through a pipe this program writes.
double supervised_line_latency_ms() {
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        auto state = std::make_shared<backend::DesktopBackendState>();
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        base::SpawnOptions sleeper;
        sleeper.argv = {"/bin/sleep", "30"};
        sleeper.new_process_group = true;
        const auto started = backend::ensure_desktop_backend_started_with(state, [&](backend::DesktopBackendState&) {
            auto child = base::spawn(sleeper);
            if (child) {
                child->stdout_pipe = std::move(out.read);
                child->stderr_pipe = std::move(err.read);
            }
            return child;
        });
        if (!started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            std::exit(1);
        }
        Clock::time_point answered;
        std::thread waiter([&] {
            if (backend::wait_for_desktop_backend_endpoint(*state, 10s)) {
                answered = Clock::now();
            }
        });
        std::this_thread::sleep_for(2ms);  // the waiter is asleep on the notifier by now
        const auto written = Clock::now();
        write_all(out.write.get(), R"({"type":"ready","endpoint":"http://127.0.0.1:1","coreReady":true})" "\n");
        waiter.join();
        samples.push_back(ms(answered - written));
        state->kill_child();
    }
    return median(samples);
}

// 1, baseline: the least any design does: a thread blocked reading the pipe hands the line to
// another thread waiting on a condition variable.
double bare_line_latency_ms() {
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        Pipe out = make_pipe();
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<std::string> line;
        std::thread reader([&] {
            backend::OutputLines lines(std::move(out.read), 64 * 1024);
            if (auto next = lines.next()) {
                const std::lock_guard lock(mutex);
                line = std::move(next->text);
            }
            arrived.notify_all();
        });
        Clock::time_point answered;
        std::thread waiter([&] {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return line.has_value(); });
            answered = Clock::now();
        });
        std::this_thread::sleep_for(2ms);
        const auto written = Clock::now();
        write_all(out.write.get(), R"({"type":"ready","endpoint":"http://127.0.0.1:1","coreReady":true})" "\n");
        reader.join();
        waiter.join();
        samples.push_back(ms(answered - written));
    }
    return median(samples);
}

backend::SidecarLaunch demo_launch(const fs::path& home, std::optional<long> flood) {
    auto environment = base::ProcessEnvironment::current();
    environment.set("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR);
    if (flood) {
        environment.set("DEMO_SIDECAR_STDERR_BYTES_PER_SECOND", std::to_string(*flood));
    }
    return backend::SidecarLaunch{.workspace_root = home.string(),
                                  .data_home = home,
                                  .native_version = "0.3.10",
                                  .environment = std::move(environment),
                                  .executable = std::nullopt,
                                  .random_device = "/dev/urandom",
                                  .parent_pid = ::getpid()};
}

struct StartFigures {
    double ensure_ms;    // the call that starts the process
    double endpoint_ms;  // from the start of that call to the answered endpoint
};

// 2 and 3. Supervised starts of the demo sidecar.
StartFigures supervised_start(const fs::path& home, std::optional<long> flood, int runs) {
    std::vector<double> ensure_samples;
    std::vector<double> endpoint_samples;
    for (int i = 0; i < runs; ++i) {
        auto state = std::make_shared<backend::DesktopBackendState>();
        const auto launch = demo_launch(home, flood);
        const auto t0 = Clock::now();
        const auto started = backend::ensure_desktop_backend_started_with(
            state, [&](backend::DesktopBackendState& held) { return backend::spawn_desktop_backend_process(launch, held); });
        const auto t1 = Clock::now();
        const auto endpoint = backend::wait_for_desktop_backend_endpoint(*state, 20s);
        const auto t2 = Clock::now();
        if (!started || !endpoint) {
            std::fprintf(stderr, "demo sidecar did not start: %s\n", (!started ? started.error() : endpoint.error()).c_str());
            std::exit(1);
        }
        ensure_samples.push_back(ms(t1 - t0));
        endpoint_samples.push_back(ms(t2 - t0));
        state->kill_child();
    }
    return {median(ensure_samples), median(endpoint_samples)};
}

// 2, baseline: the same program spawned by hand, its output read until the ready line.
double bare_start_ms(const fs::path& home, int runs) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        base::SpawnOptions options;
        options.argv = {KESTROVA_DEMO_SIDECAR};
        options.environment = demo_launch(home, std::nullopt).environment.entries();
        options.stdout_mode = base::Stdio::pipe;
        options.stderr_mode = base::Stdio::null;
        const auto t0 = Clock::now();
        auto child = base::spawn(options);
        if (!child) {
            std::fprintf(stderr, "%s\n", child.error().c_str());
            std::exit(1);
        }
        backend::OutputLines lines(std::move(child->stdout_pipe), 64 * 1024);
        while (auto line = lines.next()) {
            if (line->text.find("\"ready\"") != std::string::npos) {
                break;
            }
        }
        samples.push_back(ms(Clock::now() - t0));
        ::kill(child->pid(), SIGKILL);
        base::wait_for_exit(child->pid());
    }
    return median(samples);
}

// 3. Processor time of this process per second of a supervised sidecar's 1 MB/s flood.
double flood_cpu_share(const fs::path& home) {
    auto state = std::make_shared<backend::DesktopBackendState>();
    const auto launch = demo_launch(home, 1'000'000);
    backend::ensure_desktop_backend_started_with(
        state, [&](backend::DesktopBackendState& held) { return backend::spawn_desktop_backend_process(launch, held); });
    backend::wait_for_desktop_backend_endpoint(*state, 20s);
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(3s);
    const double share = (cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    state->kill_child();
    return share;
}

}  // namespace

int main() {
    const fs::path home = fs::temp_directory_path() / fmt::format("kestrova-sidecar-bench-{}", ::getpid());
    fs::create_directories(home);
    // Records go to a log file as in the program, but not to this program's terminal.
    base::log::init({.level = base::log::Level::info, .to_stderr = false, .folder = home / "logs", .file_stem = "bench"});
    std::fclose(stderr);  // the launch line of every start
    stderr = std::fopen("/dev/null", "w");

    const double supervised_line = supervised_line_latency_ms();
    const double bare_line = bare_line_latency_ms();
    std::printf("ready line -> answered endpoint request: %.3f ms p50 (bare read and hand-over %.3f ms, ratio %.2f)\n",
                supervised_line, bare_line, supervised_line / bare_line);

    constexpr int kRuns = 30;
    const double bare = bare_start_ms(home, kRuns);
    const auto quiet = supervised_start(home, std::nullopt, kRuns);
    const auto flooded = supervised_start(home, 1'000'000, kRuns);
    std::printf("demo sidecar start -> endpoint: supervised %.2f ms p50, bare spawn and read %.2f ms (ratio %.2f)\n",
                quiet.endpoint_ms, bare, quiet.endpoint_ms / bare);
    std::printf("start attempt (the ensure call): quiet %.3f ms, with 1 MB/s stderr flood %.3f ms (ratio %.2f)\n",
                quiet.ensure_ms, flooded.ensure_ms, flooded.ensure_ms / quiet.ensure_ms);
    std::printf("start -> endpoint with 1 MB/s stderr flood: %.2f ms (ratio to quiet %.2f)\n", flooded.endpoint_ms,
                flooded.endpoint_ms / quiet.endpoint_ms);
    std::printf("supervisor processor time during a 1 MB/s stderr flood: %.1f%% of one core\n",
                100.0 * flood_cpu_share(home));

    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
