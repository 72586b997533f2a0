// The program and the demo sidecar together: the launch, the ready lines and the endpoint, as the
// run command uses them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include <gtest/gtest.h>

#include "backend/sidecar_launch.h"
#include "backend/supervision.h"
#include "base/unique_fd.h"
#include "support/fake_live_runtime.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Sends one HTTP request to the loopback port and returns the status line.
std::string status_line(int port, const std::string& request) {
    // Close-on-exec keeps this connection out of any process started meanwhile, where an inherited
    // copy would hold it open after this function has returned.
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return "connect failed";
    }
    // A partial write counts as a failure too; there is no loop to send the rest, which suits the
    // few short header lines sent here.
    if (::write(socket.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return "write failed";
    }
    std::string answer;
    char buffer[1024];
    ssize_t got = 0;
    // Collects the answer until the server closes the connection or a read fails, so the call
    // lasts as long as the server keeps the connection open.
    while ((got = ::read(socket.get(), buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    // Without a line break in the answer, find() gives npos and the whole text is returned; an
    // empty answer gives an empty string.
    return answer.substr(0, answer.find("\r\n"));
}

int port_of(const std::string& endpoint) {
    const auto colon = endpoint.rfind(':');
    int port = 0;
    std::from_chars(endpoint.data() + colon + 1, endpoint.data() + endpoint.size(), port);
    return port;
}

// Gives each test its own data home and workspace directory, and builds the launch, the state and
// the spawn operation from them. The pointer to the live runtime stays null unless a test fills
// it.
class DemoSidecarTest : public ::testing::Test {
protected:
    support::TempDir home;
    support::TempDir workspace;
    std::shared_ptr<support::FakeLiveRuntime> live;

    // With true, the sidecar variable in the copied environment names the demo binary; with false
    // it stays as the test process has it. Only the copy is changed, so tests do not influence
    // each other.
    backend::SidecarLaunch launch(bool override_to_demo) const {
        auto environment = base::ProcessEnvironment::current();
        if (override_to_demo) {
            environment.set("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR);
        }
        return backend::SidecarLaunch{.workspace_root = workspace.path().string(),
                                      .data_home = home.path(),
                                      .native_version = "0.3.10",
                                      .environment = std::move(environment),
                                      .executable = std::nullopt,
                                      .random_device = "/dev/urandom",
                                      .parent_pid = ::getpid()};
    }

    // Copies the pointer to the live runtime as it is now, so a test that wants one has to set it
    // before this call.
    std::shared_ptr<backend::DesktopBackendState> make_state() const {
        return std::make_shared<backend::DesktopBackendState>(backend::SupervisionSettings{
            .live_runtime = live});
    }

    // The closure owns its launch and passes it on unchanged, so it stays usable after the
    // caller's value is gone and can be run more than once.
    static backend::SpawnOperation spawn(backend::SidecarLaunch launch) {
        return [launch = std::move(launch)](backend::DesktopBackendState& state) {
            return backend::spawn_desktop_backend_process(launch, state);
        };
    }
};

TEST_F(DemoSidecarTest, PublishesALoopbackEndpointThatAnswersOnlyWithTheLaunchSecret) {
    auto state = make_state();
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, spawn(launch(true))));
    const auto endpoint = backend::wait_for_desktop_backend_endpoint(*state, 20s);
    ASSERT_TRUE(endpoint) << endpoint.error();
    EXPECT_TRUE(endpoint->starts_with("ws://127.0.0.1:")) << *endpoint;

    // The same secret must open the health route below, and leaving it out must be answered with
    // 401.
    const auto secret = state->hub_launch_secret();
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 64u);
    const int port = port_of(*endpoint);
    EXPECT_EQ(status_line(port, "GET /health HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + *secret + "\r\n\r\n"),
              "HTTP/1.1 200 OK");
    // Twelve characters cover the protocol version and the status code, so the wording after the
    // code is left open.
    EXPECT_EQ(status_line(port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12), "HTTP/1.1 401");

    support::LogCapture log;
    state->stop();
    EXPECT_NE(log.text().find("[desktop-backend][INFO] desktop backend stopped: it exited with status 0"),
              std::string::npos)
        << "the sidecar stops cleanly on TERM";
}

TEST_F(DemoSidecarTest, RunsAsTheActiveLiveBuildAndReportsItReady) {
    // Set before make_state(), which copies the pointer. The launch below does not override the
    // binary, so the build offered here is the one expected to run.
    live = std::make_shared<support::FakeLiveRuntime>(
        backend::LiveSidecar{.build = "b-9", .executable = KESTROVA_DEMO_SIDECAR, .runtime_dir = std::nullopt});
    auto state = make_state();
    ASSERT_TRUE(backend::ensure_desktop_backend_started_with(state, spawn(launch(false))));
    ASSERT_TRUE(backend::wait_for_desktop_backend_endpoint(*state, 20s));
    // The endpoint can be seen before the ready report has arrived, so the test polls for the
    // report. Running out of time is not an error here; the comparison after the loop then fails
    // on an empty list.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (live->ready_builds().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Exactly one report for exactly this build. Both lists are read before stop(), so they
    // describe the start alone.
    EXPECT_EQ(live->ready_builds(), std::vector<std::string>{"b-9"});
    EXPECT_TRUE(live->failures().empty());
    state->stop();
}

}  // namespace
