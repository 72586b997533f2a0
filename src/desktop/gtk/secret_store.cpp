// The credential's keyring on the desktop: the freedesktop Secret Service, through libsecret's
// asynchronous calls on the main loop. A keyring that would have to ask the user (a locked
// collection, no default collection yet) is refused rather than unlocked, and every call is
// cancelled once its time is up, so a command never waits on a prompt or a silent service.

#include "desktop/secret_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/glib/glib_ptr.h"

namespace cloud_credential {
namespace {

namespace glib = base::glib;

using Attributes = glib::Owned<GHashTable, g_hash_table_unref>;
using SecretValuePtr = glib::Owned<SecretValue, secret_value_unref>;

// A generic password, found by its service and account alone, as a keychain finds one.
const SecretSchema* generic_password_schema() {
    // Built on first use and kept for the life of the process; searches, attribute tables and new
    // items all refer to this one schema. With DONT_MATCH_NAME the schema's own name takes no part
    // in a match, so an item saved under another schema name is still found if its service and
    // account agree. The nullptr ends the variadic list.
    static const SecretSchema* const schema = secret_schema_new(
        "org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

// Store, lookup and remove all build their attributes here, which is why an item written by one is
// found by the others.
Attributes attributes_of(const ItemKey& key) {
    return Attributes(secret_attributes_build(generic_password_schema(), "service",
                                              key.service.c_str(), "account", key.account.c_str(),
                                              nullptr));
}

// Also used where there is no default collection: whatever could only go on by asking the user
// gets this one status, and the cause tells the cases apart.
StoreFailure locked(std::string cause) {
    return StoreFailure{.status = keychain_status::interaction_not_allowed,
                        .cause = std::move(cause)};
}

// Needs a non-null error. The domain is compared before the code because GError codes are only
// unique within their domain. An error outside this list, such as G_DBUS_ERROR_ACCESS_DENIED,
// gives false, and failure() then reports internal_error.
bool no_keyring_answered(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                return true;
            default:
                return false;
        }
    }
    return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED;
}

// One call from its start to its single outcome. It owns itself while libsecret holds it.
class Operation {
  public:
    // Decides the path once the service is reached: store goes on to the default collection,
    // lookup and remove go through a search. It also decides which of the two callbacks fail()
    // answers.
    enum class Kind { lookup, store, remove };

    Operation(Kind kind, ItemKey key, std::chrono::milliseconds limit)
        : kind_(kind),
          key_(std::move(key)),
          limit_(limit),
          cancellable_(glib::ObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
    // The timer and the pending libsecret call hold the object's raw address, so it has to stay
    // one object in one place.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Set looked_up for a lookup and finished for a store or remove, before start(); the callback
    // that doesn't belong to the kind stays empty.
    std::move_only_function<void(LookupOutcome)> looked_up;
    std::move_only_function<void(StoreOutcome)> finished;
    SecretText data;

    // Ownership passes to the pending call, while the timer only borrows the pointer. The timer is
    // armed once, before the first call, so the limit covers the whole chain: with 3000 ms,
    // reaching the service, searching and deleting share those 3000 ms.
    static void start(std::unique_ptr<Operation> owned) {
        Operation* self = owned.release();
        const auto limit = static_cast<guint>(self->limit_.count());
        self->timer_ = glib::AttachedSource(g_timeout_add(limit, &Operation::on_time_up, self));
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, self->cancellable_.get(),
                           &Operation::on_service, self);
    }

  private:
    // Each libsecret callback begins by taking the operation back. Returning early therefore
    // destroys it, and only passing it through keep() to another call lets it live on.
    static std::unique_ptr<Operation> take(gpointer data) {
        return std::unique_ptr<Operation>(static_cast<Operation*>(data));
    }
    // Hands a step back to libsecret, which calls the next one with the operation.
    static gpointer keep(std::unique_ptr<Operation> self) { return self.release(); }

    // Doesn't take ownership: the pending call still holds the operation and will hand it to its
    // own callback.
    static gboolean on_time_up(gpointer data) {
        auto* self = static_cast<Operation*>(data);
        // Returning G_SOURCE_REMOVE below makes GLib destroy the source, so the holder must let go
        // of it first.
        self->timer_.forget();
        // Set before failure() is called, which looks at this flag first and so never reads the
        // empty error passed to it.
        self->timed_out_ = true;
        // Answered now, whether or not the pending call heeds the cancellation; its callback
        // still comes to let go of the operation, and finds it answered.
        self->fail(self->failure(glib::Error()));
        // Later steps use the same cancellable, so even if the pending call still succeeds, the
        // next one starts out cancelled. A change that already reached the keyring is not undone:
        // a timed-out store or remove may have taken effect.
        g_cancellable_cancel(self->cancellable_.get());
        return G_SOURCE_REMOVE;
    }

    // Why a call failed, as a keychain status.
    StoreFailure failure(const glib::Error& error) const {
        if (timed_out_) {
            return StoreFailure{
                .status = keychain_status::not_available,
                .cause = fmt::format("no keyring answered within {} ms", limit_.count())};
        }
        // Null when no error was set; both tests below guard against that, and such a failure ends
        // as internal_error.
        const GError* raw = error.get();
        std::string cause = error.message();
        if (raw != nullptr && raw->domain == SECRET_ERROR && raw->code == SECRET_ERROR_IS_LOCKED) {
            return locked(std::move(cause));
        }
        if (raw != nullptr && no_keyring_answered(raw)) {
            return StoreFailure{
                .status = keychain_status::not_available,
                .cause = fmt::format("no keyring service answered on the session bus: {}", cause)};
        }
        return StoreFailure{.status = keychain_status::internal_error, .cause = std::move(cause)};
    }

    // Each operation answers once: the first outcome wins, a later one is dropped.
    void answer_lookup(LookupOutcome outcome) {
        // The member is emptied before the callback runs, so an outcome arriving later finds
        // nothing to call. After a timeout, for example, the cancelled search still reaches
        // fail(), which then does nothing.
        if (auto done = std::exchange(looked_up, nullptr)) {
            done(std::move(outcome));
        }
    }
    void answer(StoreOutcome outcome) {
        if (auto done = std::exchange(finished, nullptr)) {
            done(std::move(outcome));
        }
    }

    void fail(StoreFailure failure) {
        if (kind_ == Kind::lookup) {
            answer_lookup(std::unexpected(std::move(failure)));
        } else {
            answer(std::unexpected(std::move(failure)));
        }
    }

    static void on_service(GObject*, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        glib::Error error;
        self->service_ =
            glib::ObjectPtr<SecretService>::adopt(secret_service_get_finish(result, error.out()));
        if (!self->service_) {
            // Whatever kept the service from being reached, no keyring answered.
            auto reason = self->failure(error);
            // Only the catch-all status is changed. An access-denied error comes out of failure()
            // as internal_error and becomes not_available here, while a locked or timed-out result
            // keeps its status and its cause.
            if (reason.status == keychain_status::internal_error) {
                reason.status = keychain_status::not_available;
            }
            self->fail(std::move(reason));
            return;
        }
        const Attributes attributes = attributes_of(self->key_);
        // These pointers are read out before the calls below because the order in which arguments
        // are evaluated is unspecified: self could already be moved from when another argument
        // used it. They stay valid, since moving the owner leaves the operation where it is.
        SecretService* service = self->service_.get();
        GCancellable* cancellable = self->cancellable_.get();
        if (self->kind_ == Kind::store) {
            secret_collection_for_alias(service, "default", SECRET_COLLECTION_NONE, cancellable,
                                        &Operation::on_collection, keep(std::move(self)));
            return;
        }
        // Never unlocks: a locked item is reported, not opened with the user's password.
        const auto flags = static_cast<SecretSearchFlags>(
            SECRET_SEARCH_ALL |
            (self->kind_ == Kind::lookup ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
        // SEARCH_ALL is needed because a plain search returns only the first match: remove has to
        // delete each match, and lookup has to see past a locked item to an open one. Secrets are
        // loaded only for lookup, as a removal has no use for them.
        secret_service_search(service, generic_password_schema(), attributes.get(), flags,
                              cancellable, &Operation::on_search, keep(std::move(self)));
    }

    static void on_search(GObject* source, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        glib::Error error;
        const glib::ListPtr found(secret_service_search_finish(SECRET_SERVICE(source), result, error.out()));
        // The error is tested rather than the list, because an empty GList is itself null: no
        // match is a valid result.
        if (error) {
            self->fail(self->failure(error));
            return;
        }
        std::vector<glib::ObjectPtr<SecretItem>> open;
        bool any_locked = false;
        for (GList* link = found.get(); link != nullptr; link = link->next) {
            // The search hands over a reference with each item. An open item's moves into the
            // vector, a locked one's is dropped at the end of the turn.
            auto item = glib::ObjectPtr<SecretItem>::adopt(static_cast<SecretItem*>(link->data));
            if (secret_item_get_locked(item.get()) != FALSE) {
                any_locked = true;
            } else {
                open.push_back(std::move(item));
            }
        }
        // The two kinds treat a mix differently. With two open items and one locked, lookup
        // answers from the first open one, while remove fails before deleting anything, so it
        // never leaves just the locked copy behind.
        if (self->kind_ == Kind::lookup) {
            self->take_secret(open, any_locked);
            return;
        }
        if (any_locked) {
            self->fail(locked("the keyring holding the item is locked"));
            return;
        }
        self->deletions_ = std::move(open);
        delete_next(std::move(self));
    }

    // An open item wins; with none, a locked match is a failure, and no match at all is a success
    // holding an empty optional.
    void take_secret(const std::vector<glib::ObjectPtr<SecretItem>>& open, bool any_locked) {
        if (open.empty()) {
            if (any_locked) {
                fail(locked("the keyring holding the item is locked"));
            } else {
                answer_lookup(std::optional<SecretText>());
            }
            return;
        }
        const SecretValuePtr value(secret_item_get_secret(open.front().get()));
        if (!value) {
            fail(StoreFailure{.status = keychain_status::internal_error,
                              .cause = "the keyring gave the item without its data"});
            return;
        }
        // The length is passed along with the bytes, so data containing a zero byte is kept whole.
        // The bytes belong to value, which must live until they are copied.
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        answer_lookup(std::optional<SecretText>(SecretText(std::string(bytes, length))));
    }

    // Deletes one item at a time, taking turns with on_deleted. Two matches run as delete, pop,
    // delete, pop, and the then empty list answers success. A removal that matched nothing starts
    // out empty and succeeds at once.
    static void delete_next(std::unique_ptr<Operation> self) {
        if (self->deletions_.empty()) {
            self->answer(StoreOutcome());
            return;
        }
        SecretItem* item = self->deletions_.back().get();
        GCancellable* cancellable = self->cancellable_.get();
        secret_item_delete(item, cancellable, &Operation::on_deleted, keep(std::move(self)));
    }

    static void on_deleted(GObject* source, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        glib::Error error;
        // The first failure ends the removal; items deleted before it stay deleted.
        if (secret_item_delete_finish(SECRET_ITEM(source), result, error.out()) == FALSE) {
            self->fail(self->failure(error));
            return;
        }
        // Popped only now, because the vector's reference keeps the item alive while its deletion
        // is pending.
        self->deletions_.pop_back();
        delete_next(std::move(self));
    }

    static void on_collection(GObject*, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        glib::Error error;
        const auto collection = glib::ObjectPtr<SecretCollection>::adopt(
            secret_collection_for_alias_finish(result, error.out()));
        // Comes before the null test: a null collection without an error means that no collection
        // carries the default alias, which gets its own cause below.
        if (error) {
            self->fail(self->failure(error));
            return;
        }
        if (!collection) {
            self->fail(
                locked("the keyring has no default collection, and making one would ask the user"));
            return;
        }
        if (secret_collection_get_locked(collection.get()) != FALSE) {
            self->fail(locked("the keyring's default collection is locked"));
            return;
        }
        const Attributes attributes = attributes_of(self->key_);
        const SecretValuePtr value(secret_value_new(
            self->data.view().data(), static_cast<gssize>(self->data.view().size()), "text/plain"));
        // The keyring's value holds the only copy from here on, in memory that is never swapped
        // out.
        self->data.wipe();
        // The service name doubles as the label shown for the item in keyring programs.
        const std::string& label = self->key_.service;
        GCancellable* cancellable = self->cancellable_.get();
        // REPLACE overwrites an item with the same attributes in this collection, so storing a key
        // twice leaves one item with the newer data, and no search is needed first.
        secret_item_create(collection.get(), generic_password_schema(), attributes.get(),
                           label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE, cancellable,
                           &Operation::on_created, keep(std::move(self)));
    }

    static void on_created(GObject*, GAsyncResult* result, gpointer data) {
        auto self = take(data);
        glib::Error error;
        const auto item =
            glib::ObjectPtr<SecretItem>::adopt(secret_item_create_finish(result, error.out()));
        if (!item) {
            self->fail(self->failure(error));
            return;
        }
        self->answer(StoreOutcome());
    }

    Kind kind_;
    ItemKey key_;
    std::chrono::milliseconds limit_;
    glib::ObjectPtr<GCancellable> cancellable_;
    // Borrows the operation's address, so it must not outlast it.
    glib::AttachedSource timer_;
    bool timed_out_ = false;
    glib::ObjectPtr<SecretService> service_;
    // Filled only by a remove: the matches still to be deleted, with the one in progress at the
    // back.
    std::vector<glib::ObjectPtr<SecretItem>> deletions_;
};

// Keeps nothing but its options. Each call gets an operation with its own key, timer and
// cancellable, so calls may overlap, and a pending one doesn't refer back to the store.
class SecretServiceStore final : public SecretStore {
  public:
    explicit SecretServiceStore(SecretServiceOptions options) : options_(options) {}

    void lookup(const ItemKey& key, std::move_only_function<void(LookupOutcome)> done) override {
        auto operation =
            std::make_unique<Operation>(Operation::Kind::lookup, key, options_.answer_within);
        operation->looked_up = std::move(done);
        Operation::start(std::move(operation));
    }

    void store(const ItemKey& key, SecretText data,
               std::move_only_function<void(StoreOutcome)> done) override {
        auto operation =
            std::make_unique<Operation>(Operation::Kind::store, key, options_.answer_within);
        // The data and the callback must be in place before start(), which gives the operation
        // away.
        operation->data = std::move(data);
        operation->finished = std::move(done);
        Operation::start(std::move(operation));
    }

    void remove(const ItemKey& key, std::move_only_function<void(StoreOutcome)> done) override {
        auto operation =
            std::make_unique<Operation>(Operation::Kind::remove, key, options_.answer_within);
        operation->finished = std::move(done);
        Operation::start(std::move(operation));
    }

  private:
    SecretServiceOptions options_;
};

}  // namespace

std::shared_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options) {
    return std::make_shared<SecretServiceStore>(options);
}

}  // namespace cloud_credential
