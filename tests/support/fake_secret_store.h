/*
 * Each operation records its call, then either reports the configured failure or works on the map,
 * and invokes its callback before returning. Tests fill items beforehand or inspect it afterwards,
 * and set failure to make operations fail. There is no lock, so calls and inspection belong on one
 * thread.
 */
#pragma once
// A keyring in memory for the cloud credential's tests: items by service and account, every
// call recorded, and a failure to give in place of the next answers. It answers at once.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/secret_store.h"

namespace support {

class FakeSecretStore final : public cloud_credential::SecretStore {
  public:
    using Key = std::pair<std::string, std::string>;

    void lookup(const cloud_credential::ItemKey& key,
                std::move_only_function<void(cloud_credential::LookupOutcome)> done) override {
        calls.push_back("lookup " + key.service + " " + key.account);
        if (answered_with_failure(done)) {
            return;
        }
        // A missing item is a successful answer holding an empty optional, distinct from a
        // failure.
        const auto found = items.find({key.service, key.account});
        if (found == items.end()) {
            done(std::optional<cloud_credential::SecretText>());
        } else {
            done(std::optional<cloud_credential::SecretText>(
                cloud_credential::SecretText(found->second)));
        }
    }

    void store(const cloud_credential::ItemKey& key, cloud_credential::SecretText data,
               std::move_only_function<void(cloud_credential::StoreOutcome)> done) override {
        calls.push_back("store " + key.service + " " + key.account);
        if (answered_with_failure(done)) {
            return;
        }
        // Storing under an existing key replaces its value.
        items[{key.service, key.account}] = data.copy();
        done({});
    }

    void remove(const cloud_credential::ItemKey& key,
                std::move_only_function<void(cloud_credential::StoreOutcome)> done) override {
        calls.push_back("remove " + key.service + " " + key.account);
        if (answered_with_failure(done)) {
            return;
        }
        // Removing an absent item also succeeds.
        items.erase({key.service, key.account});
        done({});
    }

    std::map<Key, std::string> items;
    std::vector<std::string> calls;
    std::optional<cloud_credential::StoreFailure> failure;

private:
    // A template because lookups and stores take different callback types. The failure is not used
    // up: it answers each call until the test resets it, and the items stay unchanged.
    template <class Done>
    bool answered_with_failure(Done& done) const {
        if (!failure) {
            return false;
        }
        done(std::unexpected(*failure));
        return true;
    }
};

}  // namespace support
