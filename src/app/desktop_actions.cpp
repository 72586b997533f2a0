/*
 * Holds desktop actions until the page collects them. Queueing shows the main window, appends the
 * action under the queue's lock and then signals the page; draining empties the queue in one step
 * and can answer as JSON. Command-line arguments that parse as deep links take the same queueing
 * path as other actions.
 */
#include "app/desktop_actions.h"

#include <exception>
#include <utility>

#include "app/deep_link.h"
#include "base/log.h"

namespace app {

std::optional<DesktopAction> DesktopActionState::push(DesktopAction action) {
    std::optional<DesktopAction> dropped;
    std::lock_guard lock(mutex_);
    // Makes room before appending, so the size never passes the limit: with 256 waiting, the
    // oldest leaves, the new one enters and 256 remain.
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
        // The swap keeps the lock short: building the vector happens after it is released, so a
        // push need not wait for that.
        taken.swap(actions_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

// The count may be out of date once the lock is released, if other threads use the queue.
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
    // The append must come before the signal below, so that a page draining as soon as it hears
    // the event finds this action.
    if (const auto dropped = route.queue->push(std::move(action))) {
        base::log::warn("desktop", "desktop action queue full ({} actions): dropped the oldest, {}",
                        kMaxQueuedDesktopActions, to_json(*dropped)["type"].get<std::string>());
    }
    if (route.events) {
        try {
            route.events->emit_to("main", kDesktopActionPendingEvent, nullptr);
        } catch (const std::exception& error) {
            base::log::warn("desktop", "failed to signal pending action: {}", error.what());
        }
    }
}

std::vector<DesktopAction> drain_desktop_actions(DesktopActionState& state) { return state.take_all(); }

nlohmann::ordered_json drain_desktop_actions_json(DesktopActionState& state) {
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    // The drained vector is a temporary that the range-for keeps alive until the loop ends.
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
            // Each link takes the whole route by itself, so two links mean two attempts to show
            // the window and two signals.
            queue_desktop_action(route, std::move(*action));
            ++queued;
        }
    }
    return queued;
}

}  // namespace app
