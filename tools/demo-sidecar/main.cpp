// kestrova-demo-sidecar: a stand-in for the real agent sidecar, used by the run command, the
// tests and the benchmarks. It does what the program relies on from a sidecar and nothing
// more: it announces itself with JSON ready lines on stdout, answers GET /health on a loopback
// port, stops on SIGTERM or SIGINT, and never outlives the program that started it.
//
// Environment read (all optional): KESTROVA_PARENT_PID, KESTROVA_NATIVE_VERSION,
// KESTROVA_LIVE_BUILD, KESTROVA_HOME, TRELK_DATA_DIR, DRAVENMILL_HUB_LAUNCH_SECRET (required as
// a bearer token by /health when set; never printed). Knobs for tests and benchmarks:
//   DEMO_SIDECAR_READY_DELAY_MS           delay before the first ready line (default 0)
//   DEMO_SIDECAR_CORE_DELAY_MS            delay from that line to the core-ready one (default 0)
//   DEMO_SIDECAR_STDERR_BYTES_PER_SECOND  stderr flood rate, 0 for none (default 0)

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "health_server.h"
#include "settings.h"
#include "stderr_flood.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One whole line per write(2), so lines from the flood thread never interleave with it.
void say(std::string line) {
    line += '\n';
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

void emit(const nlohmann::ordered_json& line) {
    // A parent that stopped reading must not stop the sidecar; its death is noticed separately.
    std::fputs((line.dump() + '\n').c_str(), stdout);
    std::fflush(stdout);
}

nlohmann::ordered_json ready_line(const demo_sidecar::Settings& settings, std::uint16_t port,
                                  bool core_ready) {
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    nlohmann::ordered_json line = {{"type", "ready"},
                                   {"pid", ::getpid()},
                                   {"mode", "demo"},
                                   {"endpoint", "http://" + authority},
                                   {"wsEndpoint", "ws://" + authority + "/ws"},
                                   {"coreReady", core_ready}};
    if (settings.live_build) {
        line["build"] = *settings.live_build;
    }
    return line;
}

// The parent is gone when the pid we were given no longer exists, or when we were reparented
// (which also covers a parent that did not say its pid).
bool parent_gone(const demo_sidecar::Settings& settings, pid_t original_parent) {
    if (::getppid() != original_parent) {
        return true;
    }
    return settings.parent_pid && ::kill(*settings.parent_pid, 0) != 0 && errno == ESRCH;
}

} // namespace

int main() {
    const pid_t original_parent = ::getppid();
    std::string bad_knobs;
    const demo_sidecar::Settings settings = demo_sidecar::read_settings(bad_knobs);

    // Signals are taken synchronously by the main loop; the threads started below inherit the
    // mask, so SIGTERM and SIGINT always reach sigtimedwait. Writes to a closed pipe or socket
    // fail with EPIPE instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    say(demo_sidecar::describe(settings));
    if (!bad_knobs.empty()) {
        say("demo sidecar: not a whole number, default kept: " + bad_knobs);
    }

    auto server = demo_sidecar::HealthServer::open(
        {settings.native_version, settings.live_build, settings.launch_secret});
    if (!server) {
        say("demo sidecar: " + server.error());
        return 1;
    }
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        say("demo sidecar: cannot create the stop event");
        return 1;
    }
    std::thread server_thread([&server, stop_fd] { server->run(stop_fd); });
    std::thread flood_thread;
    if (settings.stderr_bytes_per_second > 0) {
        flood_thread = std::thread(
            [&settings, stop_fd] { demo_sidecar::flood_stderr(settings.stderr_bytes_per_second, stop_fd); });
    }

    emit({{"type", "log"}, {"message", "demo sidecar listening"}, {"port", server->port()}});

    const auto start = Clock::now();
    const auto first_ready_at = start + std::chrono::milliseconds(settings.ready_delay_ms);
    const auto core_ready_at = first_ready_at + std::chrono::milliseconds(settings.core_delay_ms);
    int ready_lines_sent = 0;
    auto next_parent_check = start + 1s;
    std::string reason;
    for (;;) {
        const auto now = Clock::now();
        if (ready_lines_sent == 0 && now >= first_ready_at) {
            emit(ready_line(settings, server->port(), false));
            ready_lines_sent = 1;
        }
        if (ready_lines_sent == 1 && now >= core_ready_at) {
            emit(ready_line(settings, server->port(), true));
            ready_lines_sent = 2;
        }
        if (now >= next_parent_check) {
            if (parent_gone(settings, original_parent)) {
                reason = "the parent process is gone";
                break;
            }
            next_parent_check = now + 1s;
        }
        auto wake = next_parent_check;
        if (ready_lines_sent == 0) {
            wake = std::min(wake, first_ready_at);
        } else if (ready_lines_sent == 1) {
            wake = std::min(wake, core_ready_at);
        }
        const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(
            std::max(wake - Clock::now(), Clock::duration{}));
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        const int signal_number = ::sigtimedwait(&stop_signals, nullptr, &timeout);
        if (signal_number == SIGTERM || signal_number == SIGINT) {
            reason = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
            break;
        }
    }

    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(stop_fd, &one, sizeof one);
    server_thread.join();
    if (flood_thread.joinable()) {
        flood_thread.join();
    }
    ::close(stop_fd);
    say("demo sidecar: stopping (" + reason + ")");
    return 0;
}
