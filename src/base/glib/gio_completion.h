#pragma once
// A C++ closure as the completion of one of GIO's asynchronous calls:
//
//   g_bus_get(G_BUS_TYPE_SESSION, cancellable, glib::run_completion,
//             glib::completion([](GObject*, GAsyncResult* result) { ... g_bus_get_finish(result, …) ... }));
//
// GIO calls the callback exactly once, on the thread-default main context of the thread that
// made the call (the main loop, for calls made on the main thread), even when the call is
// cancelled; the closure runs then and goes with it.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace base::glib {

using AsyncDone = std::move_only_function<void(GObject* source, GAsyncResult* result)>;

// The data argument for a call whose callback is run_completion.
[[nodiscard]] inline gpointer completion(AsyncDone done) { return new AsyncDone(std::move(done)); }

inline void run_completion(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
    (*done)(source, result);
}

}  // namespace base::glib
