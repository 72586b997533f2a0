#pragma once
// When a persistent store's disk cache holds what its views have loaded. The engine does not
// write a finished response into the disk cache at once: it queues the record, writes it about
// a second later, one record at a time on a low-priority thread, and a removal of the store's
// data does not stop a record still queued. A removal that must take everything the store held
// when it was asked therefore waits until what the store's views had finished by then has been
// written.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

namespace shell::gtk {

// When the views of a store last finished network work; shared with their signal handlers.
struct StoreActivity;

class StoreWrites {
public:
    // How long after a response ends its record is surely in the disk cache: the engine's own
    // delay of a second, and room for a busy machine to get the write done.
    static constexpr std::chrono::milliseconds kWriteDelay{3000};

    StoreWrites();

    // Main thread. Follows the network loads of `view`, a view on this store, until it goes.
    void follow_view_on_main(WebKitWebView* view);

    // Main thread. Runs `work` once the records of the responses the store's views had finished
    // by now are written: at once when none ended within the write delay, else from the main
    // loop when it has passed. Dropped unrun when the loop ends first.
    void after_pending_writes_on_main(std::function<void()> work) const;

private:
    std::shared_ptr<StoreActivity> activity_;
};

}  // namespace shell::gtk
