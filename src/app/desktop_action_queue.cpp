#include "app/desktop_action_queue.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/deep_link.h"
#include "base/log.h"
#include "base/log_limiter.h"

namespace app {
namespace {

// A page that stopped draining while actions keep coming drops one action per new one: the
// log gets one warning for such a burst, with a count of what was dropped since the warning
// before, rather than a warning per action. The program has one queue, so one budget.
base::LogLimiter& drop_warnings() {
    static base::LogLimiter limiter(std::chrono::minutes(1), 1);
    return limiter;
}

void warn_dropped(const DesktopAction& dropped) {
    const auto admission = drop_warnings().admit();
    if (!admission.log) {
        return;
    }
    const std::string kind = to_json(dropped)["type"].get<std::string>();
    if (admission.skipped_before == 0) {
        base::log::warn("desktop", "desktop action queue full ({} actions): dropped the oldest, {}",
                        kMaxQueuedDesktopActions, kind);
    } else {
        base::log::warn("desktop", "desktop action queue full ({} actions): dropped the oldest, {}, and {} more before it",
                        kMaxQueuedDesktopActions, kind, admission.skipped_before);
    }
}

// The page learns of the action; a failure is the emitter's sentence.
base::Status signal_pending(shell::EventEmitter& events) {
    try {
        return events.emit_to("main", kDesktopActionPendingEvent, nullptr);
    } catch (const std::exception& error) {
        return base::fail(error.what());
    }
}

}  // namespace

std::optional<DesktopAction> DesktopActionState::push(DesktopAction action) {
    std::optional<DesktopAction> dropped;
    std::lock_guard lock(mutex_);
    if (actions_.size() >= kMaxQueuedDesktopActions) {
        dropped = std::move(actions_.front());
        actions_.pop_front();
    }
    actions_.push_back(std::move(action));
    return dropped;
}

std::vector<DesktopAction> DesktopActionState::take_all() {
    std::deque<DesktopAction> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(actions_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::size_t DesktopActionState::size() const {
    std::lock_guard lock(mutex_);
    return actions_.size();
}

void queue_desktop_action(const DesktopActionRoute& route, DesktopAction action) {
    if (route.show_main_window) {
        // Bringing the window forward is a courtesy; the action is queued regardless.
        try {
            route.show_main_window();
        } catch (const std::exception& error) {
            base::log::debug("desktop", "could not show the main window: {}", error.what());
        }
    }
    if (!route.queue) {
        return;  // nowhere to put it, so nothing for the page to drain either
    }
    if (const auto dropped = route.queue->push(std::move(action))) {
        warn_dropped(*dropped);
    }
    if (route.events) {
        if (auto signalled = signal_pending(*route.events); !signalled) {
            base::log::warn("desktop", "failed to signal pending action: {}", signalled.error());
        }
    }
}

std::vector<DesktopAction> drain_desktop_actions(DesktopActionState& state) {
    // The page is back: the end of a burst of drops that no later warning has counted.
    if (const auto unreported = drop_warnings().take_skipped(); unreported > 0) {
        base::log::warn("desktop", "dropped {} more desktop actions while the queue was full", unreported);
    }
    return state.take_all();
}

nlohmann::ordered_json drain_desktop_actions_json(DesktopActionState& state) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const DesktopAction& action : drain_desktop_actions(state)) {
        answer.push_back(to_json(action));
    }
    return answer;
}

std::size_t queue_desktop_actions_from_arguments(const DesktopActionRoute& route,
                                                 const std::vector<std::string>& arguments) {
    std::size_t queued = 0;
    for (const std::string& argument : arguments) {
        if (auto action = desktop_action_from_url(argument)) {
            queue_desktop_action(route, std::move(*action));
            ++queued;
        }
    }
    return queued;
}

}  // namespace app
