#pragma once
// The user's keyring as the cloud credential sees it: one item found by a service and an
// account name, whose data is a secret. The desktop's implementation (the Secret Service) is
// made by make_secret_service_store(); tests use one in memory.
//
// Every call starts on the main thread and returns at once; its outcome arrives later, once,
// on the main thread. Nothing here ever asks the user to unlock a keyring: a keyring that is
// locked, absent or silent is reported as a failure.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/secret_text.h"

namespace cloud_credential {

// Which item: the pair a generic password of a keychain is found by.
struct ItemKey {
    std::string service;
    std::string account;
};

// Status numbers as a keychain reports them, so that the messages read the same everywhere.
namespace keychain_status {
inline constexpr int item_not_found = -25300;
// No keyring answered: no keyring service on the session bus, or none in time.
inline constexpr int not_available = -25291;
// The keyring is locked and only the user could unlock it.
inline constexpr int interaction_not_allowed = -25308;
// Anything else the keyring refused.
inline constexpr int internal_error = -2070;
}  // namespace keychain_status

// Why the keyring could not do what was asked: the status, and for the log what the keyring
// said. Neither ever holds the secret.
struct StoreFailure {
    int status = keychain_status::internal_error;
    std::string cause;
};

// The item's data (any bytes), or none when there is no such item.
using LookupOutcome = std::expected<std::optional<SecretText>, StoreFailure>;
// Done; deleting an item that is not there is done too.
using StoreOutcome = std::expected<void, StoreFailure>;

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    virtual void lookup(const ItemKey& key, std::move_only_function<void(LookupOutcome)> done) = 0;
    // Creates the item or replaces the data of the one there.
    virtual void store(const ItemKey& key, SecretText data,
                       std::move_only_function<void(StoreOutcome)> done) = 0;
    virtual void remove(const ItemKey& key, std::move_only_function<void(StoreOutcome)> done) = 0;
};

struct SecretServiceOptions {
    // A keyring that has not answered by then is given up on, so a command never hangs on it.
    std::chrono::milliseconds answer_within = std::chrono::seconds(10);
};

// The freedesktop Secret Service on the session bus (GNOME Keyring, KWallet, KeePassXC …).
// Items go into the keyring's default collection. Main thread only.
std::shared_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options = {});

}  // namespace cloud_credential
