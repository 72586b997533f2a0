#include "app/desktop_backend.h"

#include "app/data_home.h"
#include "backend/supervision.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(LaunchSecretScript, HandsThePageTheSecretAsAJsonString) {
    EXPECT_EQ(app::launch_secret_script("0a1b"), R"(window.__DRAVENMILL_HUB_LAUNCH_SECRET__="0a1b";)");
    // Whatever the text, it stays one string literal: quotes, backslashes and line ends are escaped.
    const std::string hostile = "a\";alert(1);//\\\n\u2028";
    const std::string script = app::launch_secret_script(hostile);
    const std::string prefix = "window.__DRAVENMILL_HUB_LAUNCH_SECRET__=";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(";"));
    EXPECT_EQ(nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)), hostile);
}

// The program's own binding of the launch: its environment, executable, data home and version.
TEST(DesktopBackendEndpoint, StartsTheSidecarOfThisProcessAndAnswersItsEndpointUntilStopped) {
    ASSERT_EQ(::setenv("TRELK_CODE_SIDECAR_BIN", KESTROVA_DEMO_SIDECAR, 1), 0);
    auto state = std::make_shared<backend::DesktopBackendState>();
    const app::LaunchContext context{.launch_dir = ".", .workspace_root = "."};
    const auto start = [&] { return app::ensure_desktop_backend_started(state, context, app::data_home::home()); };

    const auto endpoint = backend::get_desktop_backend_endpoint(*state, start);
    ASSERT_TRUE(endpoint) << endpoint.error();
    EXPECT_TRUE(endpoint->starts_with("ws://127.0.0.1:")) << *endpoint;
    EXPECT_TRUE(state->hub_launch_secret());

    // After stop nothing starts again.
    state->stop();
    const auto after = backend::get_desktop_backend_endpoint(*state, start);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().starts_with("desktop backend exited before publishing its endpoint")) << after.error();
    ::unsetenv("TRELK_CODE_SIDECAR_BIN");
}

}  // namespace
