#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "release/http_client.h"
#include "support/loopback_http.h"

namespace release {
namespace {

// Sets (or, with no value, removes) an environment variable for one test and puts back what
// was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may be invalidated
        // by the setenv or unsetenv that follows. An empty old_ means the variable was not set,
        // which the destructor restores by removing it, not by setting it to an empty text.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

HttpClient client() {
    auto made = HttpClient::create({.user_agent = "test", .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

Request get(std::string url) { return {.url = std::move(url), .headers = {}, .timeout = std::nullopt}; }

TEST(HttpClientChecks, EveryConnectionOfARequestIsCheckedRedirectsIncluded) {
    support::ScriptedHttpServer server;
    support::ScriptedHttpServer other("127.0.0.2");
    other.respond("/there", {.status = 200, .reason = "OK", .body = "there"});
    server.respond("/here", {.status = 302, .reason = "Found", .headers = {{"Location", other.base_url() + "/there"}}});
    auto http = client();
    std::vector<std::string> asked;
    std::string allowed;
    // The hook holds references to asked and allowed, so each phase below changes the answer by
    // assigning allowed, without installing the hook again.
    http.check_connections([&](std::string_view address) {
        asked.emplace_back(address);
        return allowed == "*" || address == allowed;
    });

    // Refused on the redirect: nothing reaches the other server.
    allowed = "127.0.0.1";
    auto refused = http.get(get(server.base_url() + "/here"), 1024);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "connection to 127.0.0.2 refused");
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(other.requests().empty());

    // Refused at once: nothing reaches the first server either.
    asked.clear();
    allowed = "127.0.0.2";
    auto first = http.get(get(server.base_url() + "/here"), 1024);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "connection to 127.0.0.1 refused");
    // The count is still the one request of the first phase, so the refused attempt added none.
    EXPECT_EQ(server.requests().size(), 1U);

    // Allowed on both hops.
    asked.clear();
    allowed = "*";
    auto followed = http.get(get(server.base_url() + "/here"), 1024);
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(followed->body, "there");
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

// Through a proxy the checked address would be the proxy's, not the server's.
TEST(HttpClientChecks, ACheckedRequestGoesStraightToTheServer) {
    support::ScriptedHttpServer server;
    server.respond("/here", {.status = 200, .reason = "OK", .body = "here"});
    // Nothing listens there: a request sent through it fails.
    const ScopedVariable proxy("http_proxy", "http://127.0.0.1:9");
    // A no_proxy entry covering the loopback address would let the request skip the proxy, and the
    // unchecked request would then succeed. Both spellings are removed for that reason.
    const ScopedVariable no_proxy("no_proxy", nullptr);
    const ScopedVariable no_proxy_upper("NO_PROXY", nullptr);
    auto http = client();

    auto unchecked = http.get(get(server.base_url() + "/here"), 1024);
    ASSERT_FALSE(unchecked.has_value()) << "the environment's proxy is taken when nothing is checked";

    std::vector<std::string> asked;
    http.check_connections([&](std::string_view address) {
        asked.emplace_back(address);
        return true;
    });
    auto checked = http.get(get(server.base_url() + "/here"), 1024);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->body, "here");
    EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace release
