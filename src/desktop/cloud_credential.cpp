/*
 * Reads, stores and removes one secret through a SecretStore and turns the store's outcomes into
 * answers for the caller. Each operation builds the same item key and moves the caller's callback
 * into the one it hands to the store, so the store's completion carries the answer back. A new
 * value is checked before the store is touched, a stored one after it is read. Store failures pass
 * through one helper that splits them between message and log.
 */
#include "desktop/cloud_credential.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/text.h"

namespace cloud_credential {
namespace {

constexpr std::string_view kLogTarget = "cloud-credential";
constexpr std::size_t kShortest = 16;
constexpr std::size_t kLongest = 1024;

// Spelled out as ranges so that no locale has a say. Blanks, line breaks, quotes and bytes above
// 127 are all refused.
bool accepted_byte(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') ||
           std::string_view("+-./=_~").find(byte) != std::string_view::npos;
}

// The message for a keyring failure; what the keyring said goes to the log beside it, once.
std::string keychain_failed(std::string_view operation, const StoreFailure& failure) {
    // The message carries the operation and status only; the cause stays in the log line below.
    std::string message = fmt::format("keychain {} failed ({})", operation, failure.status);
    base::log::warn(kLogTarget, "{}: {}", message, failure.cause);
    return message;
}

base::Status done_or_failed(std::string_view operation, const StoreOutcome& outcome) {
    if (!outcome) {
        return base::fail(keychain_failed(operation, outcome.error()));
    }
    return {};
}

}  // namespace

// For the identifier "demo" the service is "demo.cloud". All three operations must use this key,
// and changing either part would leave an already stored credential unfound.
ItemKey credential_item(std::string_view identifier) {
    return ItemKey{.service = fmt::format("{}.cloud", identifier),
                   .account = std::string(kAccount)};
}

// The size test also rules out the empty text, which all_of alone would accept. Both ends count:
// 16 and 1024 bytes pass, 15 and 1025 do not.
bool has_accepted_format(std::string_view value) {
    return value.size() >= kShortest && value.size() <= kLongest &&
           std::ranges::all_of(value, accepted_byte);
}

void cloud_credential_get(
    SecretStore& store, std::string_view identifier,
    std::move_only_function<void(base::Result<std::optional<std::string>>)> done) {
    store.lookup(credential_item(identifier),
                 [done = std::move(done)](LookupOutcome outcome) mutable {
                     // The outcome has two layers: a failed lookup is an error, while a lookup
                     // that worked but found nothing is a success with no value.
                     if (!outcome) {
                         done(base::fail(keychain_failed("read", outcome.error())));
                     } else if (!outcome->has_value()) {
                         done(std::optional<std::string>());
                     } else if (!base::text::is_valid_utf8((*outcome)->view())) {
                         // Reported as an error and not as "none", so the caller can tell a
                         // damaged item from an absent one.
                         base::log::warn(kLogTarget, "{}", kNotValidText);
                         done(base::fail(std::string(kNotValidText)));
                     } else {
                         done(std::optional<std::string>((*outcome)->copy()));
                     }
                 });
}

void cloud_credential_set(SecretStore& store, std::string_view identifier, SecretText value,
                          std::move_only_function<void(base::Status)> done) {
    // Must look at the value before it is moved into the store call below.
    if (!has_accepted_format(value.view())) {
        // Neither the value nor any part of it goes into the message or the log.
        base::log::warn(kLogTarget, "{}", kUnexpectedFormat);
        done(base::fail(std::string(kUnexpectedFormat)));
        return;
    }
    store.store(credential_item(identifier), std::move(value),
                [done = std::move(done)](StoreOutcome outcome) mutable {
                    done(done_or_failed("write", outcome));
                });
}

void cloud_credential_delete(SecretStore& store, std::string_view identifier,
                             std::move_only_function<void(base::Status)> done) {
    store.remove(credential_item(identifier),
                 [done = std::move(done)](StoreOutcome outcome) mutable {
                     done(done_or_failed("delete", outcome));
                 });
}

}  // namespace cloud_credential
