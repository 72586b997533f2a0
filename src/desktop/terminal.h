#pragma once
// Terminal sessions: the user interface's terminal panes, each a login shell on a
// pseudo-terminal under an id the interface chooses. Output reaches the application's pages as
// "terminal://data" events (base64 chunks) and a shell's own end as one "terminal://exit".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/events.h"

namespace terminal {

inline constexpr std::string_view kDataEvent = "terminal://data";
inline constexpr std::string_view kExitEvent = "terminal://exit";

// {"id", "data": standard base64 of the bytes}.
nlohmann::ordered_json data_payload(std::string_view id, std::string_view bytes);
// {"id", "code": the exit code, or null when waiting for the shell failed}.
nlohmann::ordered_json exit_payload(std::string_view id, std::optional<std::uint32_t> code);

// What new sessions read of the program's own process; tests give their own.
struct TerminalHost {
    // The program's environment as "NAME=value" entries, read at each open.
    std::function<std::vector<std::string>()> environment;
    // The user database's login shell of the real user.
    std::function<std::optional<std::string>()> login_shell;
    // Variables that never reach a shell: the program's secrets.
    std::vector<std::string> withheld_variables;

    static TerminalHost from_this_process();
};

// The one map from terminal id to running session (the managed record "terminals").
class Terminals {
public:
    explicit Terminals(TerminalHost host = TerminalHost::from_this_process());
    // Closes every session still open.
    ~Terminals();
    Terminals(const Terminals&) = delete;
    Terminals& operator=(const Terminals&) = delete;

    struct Shared;

private:
    friend base::Result<std::string> terminal_open(std::shared_ptr<shell::EventEmitter>, Terminals&,
                                                   std::string_view, std::optional<std::string>,
                                                   std::uint16_t, std::uint16_t);
    friend base::Status terminal_write(Terminals&, std::string_view, std::string_view);
    friend base::Status terminal_resize(Terminals&, std::string_view, std::uint16_t, std::uint16_t);
    friend base::Status terminal_close(Terminals&, std::string_view);
    friend void close_all(Terminals&);

    // Reader threads keep their own reference: they may outlive this object.
    std::shared_ptr<Shared> shared_;
};

// Starts a login shell ("-l") for `id` unless one runs already, and answers the shell's path
// either way. `events` receives the session's output and end, from its own thread. The
// terminal is at least 10 columns by 2 rows. Fails with "the application's pages are not
// ready" (null `events`), "invalid terminal id", or the message of the terminal or the start
// that failed (nothing is registered then).
base::Result<std::string> terminal_open(std::shared_ptr<shell::EventEmitter> events, Terminals& terminals,
                                        std::string_view id, std::optional<std::string> cwd, std::uint16_t cols,
                                        std::uint16_t rows);

// Types the bytes of the standard base64 `data` (canonical padding) into the session. Never
// waits for the shell to read them. Fails with the decoder's message, "terminal is not
// running", or the I/O error's text.
base::Status terminal_write(Terminals& terminals, std::string_view id, std::string_view data);

// Resizes the session's terminal (at least 10 columns by 2 rows); an unknown id is left alone.
base::Status terminal_resize(Terminals& terminals, std::string_view id, std::uint16_t cols, std::uint16_t rows);

// Stops the session; no exit event follows. An unknown id succeeds.
base::Status terminal_close(Terminals& terminals, std::string_view id);

// Stops every session: at the program's exit.
void close_all(Terminals& terminals);

}  // namespace terminal
