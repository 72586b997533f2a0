#pragma once
// Owning handles for GLib objects: each lets go of what it holds when it goes, so no path
// forgets an unref, a free or a disconnect. Where a handle gets a pointer, the call says whether
// it takes over the caller's reference (adopt) or adds one of its own (retain, sink).
//
// Header-only and GLib-only, for every GLib seam file, not only the window shell's. GTK and
// WebKit objects held here are still touched on the main thread only.

#include <glib-object.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base::glib {

// A reference to a GObject (a widget, a web view, a D-Bus connection, …).
template <class T>
class ObjectPtr {
public:
    ObjectPtr() = default;
    // Takes over the reference the caller holds: what a constructor or a "transfer full" call returns.
    [[nodiscard]] static ObjectPtr adopt(T* object) { return ObjectPtr(object); }
    // Adds a reference of its own to an object someone else keeps owning.
    [[nodiscard]] static ObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return ObjectPtr(object);
    }
    // Owns a new floating object (a widget not yet in a container) outright; for an object that
    // is not floating, the same as retain.
    [[nodiscard]] static ObjectPtr sink(T* object) {
        if (object != nullptr) {
            g_object_ref_sink(object);
        }
        return ObjectPtr(object);
    }

    ObjectPtr(ObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectPtr& operator=(ObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ObjectPtr(const ObjectPtr&) = delete;
    ObjectPtr& operator=(const ObjectPtr&) = delete;
    ~ObjectPtr() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller, who must drop it.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
    void reset() {
        if (T* old = std::exchange(object_, nullptr)) {
            g_object_unref(old);
        }
    }

private:
    explicit ObjectPtr(T* object) : object_(object) {}

    T* object_ = nullptr;
};

// Something released by one function: GBytes by g_bytes_unref, a text by g_free, a boxed type
// of a library by its own unref function.
template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* value) const {
        Release(value);
    }
};
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

using BytesPtr = Owned<GBytes, g_bytes_unref>;
using VariantPtr = Owned<GVariant, g_variant_unref>;
using SourcePtr = Owned<GSource, g_source_unref>;
// A text a GLib call returns for the caller to g_free.
using OwnedText = Owned<gchar, g_free>;
// A NULL-terminated array of texts, freed with each of its texts.
using OwnedTexts = Owned<gchar*, g_strfreev>;
// The links of a list, not its items: an item the list owned is taken over (or released) by
// whoever reads it.
using ListPtr = Owned<GList, g_list_free>;

// A number GLib handed out for something it keeps until told otherwise (a main-loop source, a
// bus subscription), given back with `Release` when this goes. What ended by itself is
// forgotten first: its number may be handed out again.
template <class Release>
class IdHandle {
public:
    IdHandle() = default;
    explicit IdHandle(guint id, Release release = {}) : id_(id), release_(std::move(release)) {}
    IdHandle(IdHandle&& other) noexcept : id_(std::exchange(other.id_, 0)), release_(std::move(other.release_)) {}
    IdHandle& operator=(IdHandle&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
            release_ = std::move(other.release_);
        }
        return *this;
    }
    IdHandle(const IdHandle&) = delete;
    IdHandle& operator=(const IdHandle&) = delete;
    ~IdHandle() { reset(); }

    explicit operator bool() const { return id_ != 0; }
    // For what ended by itself, such as a source whose callback returned G_SOURCE_REMOVE.
    void forget() { id_ = 0; }
    void reset() {
        if (const guint old = std::exchange(id_, 0); old != 0) {
            release_(old);
        }
    }

private:
    guint id_ = 0;
    Release release_{};
};

struct RemoveSource {
    void operator()(guint id) const { g_source_remove(id); }
};
// A source attached to the default main context by g_timeout_add, g_unix_signal_add and the
// like, known by the id they returned.
using AttachedSource = IdHandle<RemoveSource>;

// Runs `fn` once from the default main context when `source` (an idle or a timeout source made
// for the purpose) fires at `priority`. Main thread; `fn` goes with the source if it never fires.
inline void attach_once(SourcePtr source, gint priority, std::function<void()> fn) {
    using Closure = std::function<void()>;
    g_source_set_priority(source.get(), priority);
    g_source_set_callback(
        source.get(),
        [](gpointer data) {
            (*static_cast<Closure*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Closure(std::move(fn)), [](gpointer data) { delete static_cast<Closure*>(data); });
    g_source_attach(source.get(), g_main_context_default());
}

// The error a GLib call reports through its GError** parameter:
//
//   glib::Error error;
//   if (!g_file_set_contents(path, data, size, error.out())) log(error.message());
class Error {
public:
    Error() = default;
    Error(Error&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    Error& operator=(Error&& other) noexcept {
        if (this != &other) {
            clear();
            error_ = std::exchange(other.error_, nullptr);
        }
        return *this;
    }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { clear(); }

    // For the call's GError** parameter; an earlier error is dropped first, since GLib must not
    // be handed one that is set.
    GError** out() {
        clear();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    const GError* get() const { return error_; }
    GError* get() { return error_; }
    // The error's own message; `fallback` when the call set none.
    std::string message(std::string_view fallback = "unknown error") const {
        return error_ != nullptr && error_->message != nullptr ? std::string(error_->message)
                                                                : std::string(fallback);
    }
    void clear() { g_clear_error(&error_); }

private:
    GError* error_ = nullptr;
};

// One handler connected to one signal of one object, disconnected when this goes. The object is
// watched, not owned: a handler of an object already finalised, or whose handlers went with its
// disposal (a destroyed widget), is left alone.
class SignalConnection {
public:
    SignalConnection() { g_weak_ref_init(&instance_, nullptr); }
    SignalConnection(gpointer instance, gulong handler) : handler_(handler) { g_weak_ref_init(&instance_, instance); }
    SignalConnection(SignalConnection&& other) noexcept : SignalConnection() { take(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            take(other);
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() {
        disconnect();
        g_weak_ref_clear(&instance_);
    }

    // Whether the handler is still connected to a living object.
    bool connected() const {
        const ObjectPtr<GObject> instance = ObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&instance_)));
        return instance && handler_ != 0 && g_signal_handler_is_connected(instance.get(), handler_) != FALSE;
    }
    // Safe to call from the handler itself, and more than once.
    void disconnect() {
        const ObjectPtr<GObject> instance = ObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&instance_)));
        if (instance && handler_ != 0 && g_signal_handler_is_connected(instance.get(), handler_) != FALSE) {
            g_signal_handler_disconnect(instance.get(), handler_);
        }
        handler_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

private:
    void take(SignalConnection& other) {
        const ObjectPtr<GObject> instance =
            ObjectPtr<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(&other.instance_)));
        g_weak_ref_set(&instance_, instance.get());
        g_weak_ref_set(&other.instance_, nullptr);
        handler_ = std::exchange(other.handler_, 0);
    }

    mutable GWeakRef instance_;
    gulong handler_ = 0;
};

enum class SignalOrder { before_default, after_default };

// Connects `handler` to `signal` of `instance` with `data`. The handler's first parameter must
// be the instance's own type (or GObject), which G_CALLBACK alone does not check.
template <class Instance, class Receiver, class Result, class... Args>
    requires(std::is_same_v<Receiver, Instance> || std::is_same_v<Receiver, GObject>)
[[nodiscard]] SignalConnection connect(Instance* instance, const char* signal, Result (*handler)(Receiver*, Args...),
                                       gpointer data, SignalOrder order = SignalOrder::before_default) {
    const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                                            order == SignalOrder::after_default ? G_CONNECT_AFTER : GConnectFlags{});
    return SignalConnection(instance, id);
}

// Connects `handler` to `signal` of `instance` for as long as the instance lives, handing it a
// reference of its own to `shared` (read back with `shared_data`), released when GTK drops the
// handler: what the handler reaches outlives every call that can still come.
template <class Instance, class Receiver, class Result, class... Args, class T>
    requires(std::is_same_v<Receiver, Instance> || std::is_same_v<Receiver, GObject>)
void connect_sharing(Instance* instance, const char* signal, Result (*handler)(Receiver*, Args...),
                     std::shared_ptr<T> shared) {
    g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler),
                          new std::shared_ptr<T>(std::move(shared)),
                          [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<T>*>(held); },
                          GConnectFlags{});
}

// The handler's reference of connect_sharing, from its data parameter.
template <class T>
const std::shared_ptr<T>& shared_data(gpointer data) {
    return *static_cast<const std::shared_ptr<T>*>(data);
}

}  // namespace base::glib
