#pragma once
// A message bus of a test's own, which starts no services on demand and has nobody else on
// it, and what it takes to run python-dbusmock's notification server there. Stopped with the
// object.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace support {

inline constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
inline constexpr const char* kPython = "/usr/bin/python3";

// Whether dbus-daemon and python3 with dbusmock are installed.
bool can_mock_notification_server();

// Ends a child process the test started and reaps it; nothing for pid ≤ 0.
void stop_child(pid_t pid);

// The command line that runs `argv` so that it is also ended when the thread that starts it
// goes, even by a crash that runs no destructor (util-linux's setpriv sets the parent-death
// signal before it runs the program); `argv` itself where setpriv is missing.
std::vector<std::string> ended_with_starter(std::vector<std::string> argv);

class PrivateBus {
public:
    // The bus's socket and configuration go into `folder`.
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus did not start (the failure was reported to the test).
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace support
