#pragma once
// The queue of desktop actions waiting for the page. Native sources append and signal the main
// window with "desktop-action-pending"; the page drains everything at once, oldest first.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop_action.h"
#include "shell/events.h"

namespace app {

// A page that never drains (hung, or not loaded) must not let actions pile up without end.
inline constexpr std::size_t kMaxQueuedDesktopActions = 256;

inline constexpr const char* kDesktopActionPendingEvent = "desktop-action-pending";

// Shared by every thread that queues or drains. The lock is held only to append or to take.
class DesktopActionState {
public:
    DesktopActionState() = default;
    DesktopActionState(const DesktopActionState&) = delete;
    DesktopActionState& operator=(const DesktopActionState&) = delete;

    // Appends at the back; when the queue is full the oldest action makes room and is returned.
    std::optional<DesktopAction> push(DesktopAction action);
    // Every queued action in arrival order; the queue is left empty.
    std::vector<DesktopAction> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<DesktopAction> actions_;
};

// What queueing needs from the running program. A missing window function shows nothing and a
// missing emitter signals nothing (tests, early start-up); without a queue nothing is queued.
struct DesktopActionRoute {
    std::shared_ptr<DesktopActionState> queue;
    std::function<void()> show_main_window;
    std::shared_ptr<shell::EventEmitter> events;
};

// Shows the main window, appends `action`, then emits "desktop-action-pending" (null payload)
// to the window "main". Never fails towards the caller: a failed emit is logged and the action
// stays queued. Any thread.
void queue_desktop_action(const DesktopActionRoute& route, DesktopAction action);

std::vector<DesktopAction> drain_desktop_actions(DesktopActionState& state);
// The page's answer: a JSON array of the drained actions, [] when there were none.
nlohmann::ordered_json drain_desktop_actions_json(DesktopActionState& state);

// Queues, in order, every argument that is a deep link naming an action; others are ignored.
// For the program's own command line and for the arguments a second launch forwards.
std::size_t queue_desktop_actions_from_arguments(const DesktopActionRoute& route,
                                                 const std::vector<std::string>& arguments);

}  // namespace app
