/*
 * Checks the owning handles around GLib resources: object references, errors, bytes, strings,
 * lists, main loop sources, bus subscriptions and signal connections. The pattern is to create the
 * raw resource, put it into a handle within an inner block, and after the block ask GLib whether
 * it is gone. Two helpers make that visible: one tells whether an object is alive without holding
 * it, the other counts GObject's complaints. Several tests run the default main context
 * themselves, so they rely on no other loop running it meanwhile.
 */
#include "base/glib/glib_ptr.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/glib/bus_subscription.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

// Plain GObjects, GIO actions and a private bus only: no display is involved.
namespace {

using base::glib::ObjectPtr;

// Counts what GObject complains about (a disconnect of a handler that is gone, an unref of a
// finalised object) while it lives.
class GObjectComplaints {
public:
    GObjectComplaints()
        : handler_(g_log_set_handler("GLib-GObject",
                                     static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                     &GObjectComplaints::count, this)) {}
    ~GObjectComplaints() { g_log_remove_handler("GLib-GObject", handler_); }
    GObjectComplaints(const GObjectComplaints&) = delete;
    GObjectComplaints& operator=(const GObjectComplaints&) = delete;

    int count() const { return count_; }

private:
    static void count(const gchar*, GLogLevelFlags, const gchar*, gpointer self) {
        ++static_cast<GObjectComplaints*>(self)->count_;
    }

    guint handler_;
    int count_ = 0;
};

// Whether the object is still alive, without holding it.
class Watch {
public:
    // A weak pointer adds no reference; GObject sets object_ to null when the object is disposed
    // of. It remembers the address of the member itself, so a Watch must stay where it was built.
    explicit Watch(gpointer object) : object_(object) { g_object_add_weak_pointer(G_OBJECT(object), &object_); }
    ~Watch() {
        // Once cleared there is no registration left to remove, and no object to remove it from.
        if (object_ != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(object_), &object_);
        }
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool alive() const { return object_ != nullptr; }
    // Valid only while alive() holds, since it reads the count straight out of the object.
    guint refs() const { return G_OBJECT(object_)->ref_count; }

private:
    gpointer object_;
};

TEST(GlibObjectPtr, AdoptTakesOverRetainAndSinkAddTheirOwn) {
    {  // adopt: the caller's one reference is the handle's
        auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
        Watch watch(object);
        {
            auto held = ObjectPtr<GObject>::adopt(object);
            EXPECT_EQ(watch.refs(), 1u);
        }
        EXPECT_FALSE(watch.alive());
    }
    {  // retain: the owner keeps its reference
        auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
        Watch watch(object);
        {
            // The count goes from one to two here and back to one when the handle goes; the last
            // reference is the test's own and is dropped by hand.
            auto held = ObjectPtr<GObject>::retain(object);
            EXPECT_EQ(watch.refs(), 2u);
        }
        ASSERT_TRUE(watch.alive());
        EXPECT_EQ(watch.refs(), 1u);
        g_object_unref(object);
        EXPECT_FALSE(watch.alive());
    }
    {  // sink: a new floating object is owned outright, and goes with the handle
        // Such an object starts with a count of one that is marked floating. Sinking it clears the
        // mark without raising the count, so the handle ends up with the only reference.
        auto* object = static_cast<GObject*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
        Watch watch(object);
        {
            auto held = ObjectPtr<GObject>::sink(object);
            EXPECT_FALSE(g_object_is_floating(object));
            EXPECT_EQ(watch.refs(), 1u);
        }
        EXPECT_FALSE(watch.alive());
    }
}

TEST(GlibObjectPtr, MovesAndReleasesHandOverExactlyOneReference) {
    auto* first = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    auto* second = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    Watch first_watch(first);
    Watch second_watch(second);
    auto a = ObjectPtr<GObject>::adopt(first);
    auto b = ObjectPtr<GObject>::adopt(second);

    b = std::move(a);  // drops `second`, carries `first`
    EXPECT_FALSE(second_watch.alive());
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(first_watch.refs(), 1u);

    // After release() the handle is empty and the reference belongs to the caller. The object must
    // still be alive at this point, and the unref below is what ends it.
    GObject* released = b.release();
    EXPECT_FALSE(b);
    ASSERT_TRUE(first_watch.alive());
    g_object_unref(released);
    EXPECT_FALSE(first_watch.alive());
}

TEST(GlibError, ReportsTheCallsMessageAndDropsAnEarlierError) {
    base::glib::Error error;
    EXPECT_FALSE(error);
    EXPECT_EQ(error.message(), "unknown error");
    // The argument is a fallback for calls that failed without setting an error; once one is set,
    // its own message is returned, as the checks further down show.
    EXPECT_EQ(error.message("no image in the data"), "no image in the data");

    gchar* contents = nullptr;
    EXPECT_FALSE(g_file_get_contents("/nonexistent/kestrova/file", &contents, nullptr, error.out()));
    EXPECT_EQ(contents, nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
    EXPECT_NE(error.message().find("/nonexistent/kestrova/file"), std::string::npos) << error.message();

    // A second call with the same error: GLib refuses an error that is already set, so out()
    // must clear it first.
    GError** again = error.out();
    EXPECT_EQ(*again, nullptr);
    g_set_error_literal(again, G_IO_ERROR, G_IO_ERROR_FAILED, "second");
    EXPECT_EQ(error.message(), "second");

    base::glib::Error moved = std::move(error);
    EXPECT_FALSE(error);
    EXPECT_EQ(moved.message(), "second");
}

TEST(GlibOwned, ReleasesBytesAndTextWithTheirOwnFunction) {
    static const char kData[] = "data";
    bool freed = false;
    {
        base::glib::BytesPtr bytes(g_bytes_new_with_free_func(kData, sizeof kData, [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
        }, &freed));
        // Two handles now share one GBytes with two references. Resetting the first leaves one, so
        // the free function may run only when the block ends.
        base::glib::BytesPtr second(g_bytes_ref(bytes.get()));
        bytes.reset();
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
    const base::glib::OwnedText text(g_strdup("text"));
    EXPECT_STREQ(text.get(), "text");
    const base::glib::OwnedTexts texts(g_strsplit("first,second", ",", -1));
    EXPECT_STREQ(texts.get()[1], "second");
    // The element is static storage, so the handle may free only the links of the list; freeing
    // the data as well would be an invalid free.
    const base::glib::ListPtr links(g_list_append(nullptr, const_cast<char*>(kData)));
    EXPECT_EQ(g_list_length(links.get()), 1U);
}

gboolean keep_source(gpointer) { return G_SOURCE_CONTINUE; }

TEST(GlibAttachedSource, RemovesItsSourceWhenItGoesAndWhenMovedOver) {
    // An hour is far beyond the length of the test, and the loop is not run here, so the sources
    // can vanish only through the handles.
    const guint first = g_timeout_add_seconds(3600, &keep_source, nullptr);
    const guint second = g_timeout_add_seconds(3600, &keep_source, nullptr);
    {
        base::glib::AttachedSource held(first);
        base::glib::AttachedSource other(second);
        // Assignment has to remove the first source before taking over the second; otherwise the
        // first would stay attached with no owner.
        held = std::move(other);
        EXPECT_FALSE(other);
        EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr);
        EXPECT_NE(g_main_context_find_source_by_id(nullptr, second), nullptr);
    }
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, second), nullptr);
}

TEST(GlibAttachedSource, ForgetsASourceThatEndedItself) {
    struct Run {
        base::glib::AttachedSource source;
        bool ran = false;
    } run;
    // The callback can run only once the loop below turns, by which time the handle has been
    // assigned. It would otherwise forget an id that it does not hold yet.
    run.source = base::glib::AttachedSource(g_idle_add(
        [](gpointer data) -> gboolean {
            auto* running = static_cast<Run*>(data);
            running->ran = true;
            // Returning G_SOURCE_REMOVE makes GLib destroy the source. Without this the handle
            // would later try to remove an id that no longer exists, or one that has since been
            // given to another source.
            running->source.forget();
            return G_SOURCE_REMOVE;
        },
        &run));
    while (!run.ran) {
        g_main_context_iteration(nullptr, TRUE);
    }
    EXPECT_FALSE(run.source);
}

TEST(GlibBusSubscription, UnsubscribesWhenItGoes) {
    // Locals are destroyed in reverse order, so the connection is dropped before the bus, and the
    // bus before the folder it was given.
    const support::TempDir folder;
    const support::PrivateBus bus(folder.path());
    ASSERT_FALSE(bus.address().empty());
    base::glib::Error error;
    // The message bus flag makes GDBus say Hello to the bus while connecting, which a bus demands
    // before it accepts other messages.
    const auto connection = ObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(connection) << error.message();
    // GDBus lets go of a subscription's data once it is unsubscribed, and only then.
    bool let_go = false;
    {
        const auto subscription = base::glib::own_subscription(
            connection.get(),
            g_dbus_connection_signal_subscribe(
                connection.get(), nullptr, nullptr, "Changed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {},
                &let_go, [](gpointer flag) { *static_cast<bool*>(flag) = true; }));
        EXPECT_TRUE(subscription);
    }
    // GDBus runs the free function from the main context and not within the unsubscribe call, so
    // the loop has to be turned until the flag flips. A subscription that was still in place would
    // keep the test waiting here.
    while (!let_go) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

class GlibSignalConnection : public ::testing::Test {
protected:
    static void on_activate(GSimpleAction*, GVariant*, gpointer calls) { ++*static_cast<int*>(calls); }

    // Returns a new reference that the caller must take over, hence adopt() at the call sites.
    GSimpleAction* new_action() { return g_simple_action_new("act", nullptr); }
    void activate(GSimpleAction* action) { g_action_activate(G_ACTION(action), nullptr); }

    int calls_ = 0;
};

TEST_F(GlibSignalConnection, DisconnectsWhenItGoesAndWhenMoved) {
    auto action = ObjectPtr<GSimpleAction>::adopt(new_action());
    {
        const auto connection = base::glib::connect(action.get(), "activate", &on_activate, &calls_);
        EXPECT_TRUE(connection.connected());
        activate(action.get());
        EXPECT_EQ(calls_, 1);
    }
    activate(action.get());
    EXPECT_EQ(calls_, 1);

    base::glib::SignalConnection kept;
    {
        auto connection = base::glib::connect(action.get(), "activate", &on_activate, &calls_);
        kept = std::move(connection);
        EXPECT_FALSE(connection.connected());
    }  // the moved-from handle disconnects nothing
    // One activation must raise the count by exactly one, from 1 to 2. It would stay at 1 if the
    // moved-from handle had disconnected the handler on its way out.
    activate(action.get());
    EXPECT_EQ(calls_, 2);
    kept = base::glib::SignalConnection();  // assigning over it disconnects the old handler
    activate(action.get());
    EXPECT_EQ(calls_, 2);
}

TEST_F(GlibSignalConnection, AHandlerWhoseObjectWentIsLeftAloneQuietly) {
    // Declared first so that it outlives the handles below and also hears complaints raised by
    // their destructors.
    GObjectComplaints complaints;
    {  // the object is finalised first
        auto action = ObjectPtr<GSimpleAction>::adopt(new_action());
        base::glib::SignalConnection connection = base::glib::connect(action.get(), "activate", &on_activate, &calls_);
        // Drops the only reference, so the object is finalised while the connection still exists;
        // the handle must notice this without touching freed memory.
        action.reset();
        EXPECT_FALSE(connection.connected());
    }
    {  // the object's handlers went with its disposal, as a destroyed widget's do
        auto action = ObjectPtr<GSimpleAction>::adopt(new_action());
        const auto connection = base::glib::connect(action.get(), "activate", &on_activate, &calls_);
        // Here the object itself stays alive, held by action, and only its handlers are gone.
        // Checking whether the object still exists would therefore not be enough.
        g_object_run_dispose(G_OBJECT(action.get()));
        EXPECT_FALSE(connection.connected());
    }
    {  // the handler disconnects itself while it runs, then the handle goes
        struct SelfDisconnecting {
            base::glib::SignalConnection connection;
            int calls = 0;
            static void on_activate(GSimpleAction*, GVariant*, gpointer self) {
                auto* state = static_cast<SelfDisconnecting*>(self);
                ++state->calls;
                // Disconnects in the middle of the emission that is calling this function. The
                // second activation below then finds no handler, so the count stays at 1.
                state->connection.disconnect();
            }
        } state;
        auto action = ObjectPtr<GSimpleAction>::adopt(new_action());
        state.connection = base::glib::connect(action.get(), "activate", &SelfDisconnecting::on_activate, &state);
        activate(action.get());
        activate(action.get());
        EXPECT_EQ(state.calls, 1);
    }
    EXPECT_EQ(complaints.count(), 0);
}

}  // namespace
