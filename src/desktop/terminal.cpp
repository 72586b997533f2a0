#include "desktop/terminal.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "base/base64.h"
#include "base/log.h"
#include "base/process_environment.h"
#include "base/thread.h"
#include "desktop/terminal_channel.h"
#include "desktop/terminal_id.h"
#include "desktop/terminal_launch.h"
#include "desktop/terminal_pty.h"
#include "desktop/terminal_session.h"


namespace terminal {

struct Terminals::Shared {
    explicit Shared(TerminalHost h) : host(std::move(h)) {}

    const TerminalHost host;
    // Held only briefly: never while a shell starts, is waited for, or is typed into.
    std::mutex mutex;
    SessionMap sessions;
};

namespace {

constexpr std::uint16_t kMinCols = 10;
constexpr std::uint16_t kMinRows = 2;

WindowSize clamped(std::uint16_t cols, std::uint16_t rows) {
    return WindowSize{.rows = std::max(rows, kMinRows), .cols = std::max(cols, kMinCols)};
}

// A page that cannot take an event must not end the session's reader. `taken`, when given,
// runs once the pages have taken the event, or at once when it could not be handed over.
void emit_quietly(shell::EventEmitter& events, std::string_view name, nlohmann::ordered_json payload,
                  const std::function<void()>& taken = {}) {
    try {
        if (taken) {
            events.emit_then(std::string(name), std::move(payload), taken);
        } else {
            events.emit(std::string(name), std::move(payload));
        }
    } catch (const std::exception& error) {
        base::log::debug("desktop", "terminal event {} not delivered: {}", name, error.what());
        if (taken) {
            taken();
        }
    }
}

// The reader thread of one session: forwards output while the session is the one registered
// under its id, then, when the shell ended by itself, takes the session out, waits for the
// shell and reports its exit unless the id already belongs to a newer session.
void read_session(const std::shared_ptr<Terminals::Shared>& shared, const std::shared_ptr<shell::EventEmitter>& events,
                  const std::string& id, const std::shared_ptr<PtyChannel>& master, std::uint64_t generation) {
    // The pages' pace sets the reader's: it reads no further ahead of them than the channel allows.
    const std::weak_ptr<PtyChannel> channel = master;
    const auto end = master->pump([&](std::string_view chunk) {
        const auto taken = [channel, bytes = chunk.size()] {
            if (const auto held = channel.lock()) {
                held->output_taken(bytes);
            }
        };
        emit_quietly(*events, kDataEvent, data_payload(id, chunk), taken);
    });
    if (end == PtyChannel::PumpEnd::detached) {
        return;
    }
    std::optional<Session> taken;
    {
        std::lock_guard lock(shared->mutex);
        taken = take_owned_session(shared->sessions, id, generation);
    }
    if (!taken) {
        return;
    }
    taken->master->detach();
    const auto code = wait_for_shell(taken->child);
    std::lock_guard lock(shared->mutex);
    if (!shared->sessions.contains(id)) {
        emit_quietly(*events, kExitEvent, exit_payload(id, code));
    }
}

// Takes the session under `id` out of the map; its output stops before the lock is released,
// so nothing of it can follow a newer session's output under the same id.
std::optional<Session> take_session(Terminals::Shared& shared, std::string_view id) {
    std::lock_guard lock(shared.mutex);
    const auto found = shared.sessions.find(id);
    if (found == shared.sessions.end()) {
        return std::nullopt;
    }
    Session taken = std::move(found->second);
    shared.sessions.erase(found);
    taken.master->detach();
    return taken;
}

}  // namespace

nlohmann::ordered_json data_payload(std::string_view id, std::string_view bytes) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = id;
    payload["data"] = base::base64::encode(bytes);
    return payload;
}

nlohmann::ordered_json exit_payload(std::string_view id, std::optional<std::uint32_t> code) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = id;
    payload["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
    return payload;
}

TerminalHost TerminalHost::from_this_process() {
    return TerminalHost{
        .environment = [] { return base::ProcessEnvironment::current().entries(); },
        .login_shell = login_shell_of_current_user,
        .withheld_variables = {std::string(kHubLaunchSecretVariable)},
    };
}

Terminals::Terminals(TerminalHost host) : shared_(std::make_shared<Shared>(std::move(host))) {}

Terminals::~Terminals() { close_all(*this); }

base::Result<std::string> terminal_open(std::shared_ptr<shell::EventEmitter> events, Terminals& terminals,
                                        std::string_view id, std::optional<std::string> cwd, std::uint16_t cols,
                                        std::uint16_t rows) {
    if (!events) {
        return base::fail("the application's pages are not ready");
    }
    if (!is_valid_terminal_id(id)) {
        return base::fail("invalid terminal id");
    }
    const std::shared_ptr<Terminals::Shared> shared = terminals.shared_;
    const TerminalHost& host = shared->host;
    const std::vector<std::string> environment = host.environment ? host.environment() : std::vector<std::string>{};
    const std::string shell = choose_shell(ShellSources{
        .login_shell = host.login_shell ? host.login_shell() : std::nullopt,
        .shell_variable = find_variable(environment, "SHELL"),
    });
    {
        std::lock_guard lock(shared->mutex);
        if (shared->sessions.contains(id)) {
            return shell;
        }
    }

    auto pair = open_pty(clamped(cols, rows));
    if (!pair) {
        return base::fail(pair.error());
    }
    auto master = PtyChannel::create(std::move(pair->master));
    if (!master) {
        return base::fail(master.error());
    }
    const ShellCommand command{
        .program = shell,
        .arguments = {"-l"},
        .working_directory = working_directory(cwd, find_variable(environment, "HOME")),
        .environment = shell_environment(environment, host.withheld_variables),
    };
    auto child = spawn_on_pty(*pair, command);
    if (!child) {
        return base::fail(child.error());
    }

    const std::uint64_t generation = next_generation();
    {
        std::unique_lock lock(shared->mutex);
        if (shared->sessions.contains(id)) {
            // Another open of this id won while this shell started: it stays, this one goes.
            lock.unlock();
            stop_session(Session{.master = *master, .child = *child, .generation = generation});
            return shell;
        }
        shared->sessions.emplace(std::string(id), Session{.master = *master, .child = *child, .generation = generation});
    }

    auto reader = base::start_thread(
        "terminal-reader",
        [shared, events = std::move(events), name = std::string(id), channel = *master, generation] {
            read_session(shared, events, name, channel, generation);
        });
    if (!reader) {
        std::optional<Session> taken;
        {
            std::lock_guard lock(shared->mutex);
            taken = take_owned_session(shared->sessions, id, generation);
        }
        if (taken) {
            stop_session(std::move(*taken));
        }
        return base::fail("could not start the terminal's reader: " + reader.error());
    }
    return shell;
}

base::Status terminal_write(Terminals& terminals, std::string_view id, std::string_view data) {
    auto bytes = base::base64::decode(data);
    if (!bytes) {
        return base::fail(bytes.error());
    }
    std::shared_ptr<PtyChannel> master;
    {
        std::lock_guard lock(terminals.shared_->mutex);
        const auto found = terminals.shared_->sessions.find(id);
        if (found == terminals.shared_->sessions.end()) {
            return base::fail("terminal is not running");
        }
        master = found->second.master;
    }
    // Outside the map's lock: this only queues what the terminal cannot take at once.
    return master->write(*bytes);
}

base::Status terminal_resize(Terminals& terminals, std::string_view id, std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(terminals.shared_->mutex);
    const auto found = terminals.shared_->sessions.find(id);
    if (found == terminals.shared_->sessions.end()) {
        return {};
    }
    return found->second.master->resize(clamped(cols, rows));
}

base::Status terminal_close(Terminals& terminals, std::string_view id) {
    if (auto taken = take_session(*terminals.shared_, id)) {
        stop_session(std::move(*taken));
    }
    return {};
}

void close_all(Terminals& terminals) {
    Terminals::Shared& shared = *terminals.shared_;
    std::lock_guard lock(shared.mutex);
    for (auto& [id, session] : shared.sessions) {
        stop_session(std::move(session));
    }
    shared.sessions.clear();
}

}  // namespace terminal
