#pragma once
// The cloud credential: one secret text the user interface keeps in the user's keyring, so
// that it survives restarts without lying in a file. It is never logged, never written to a
// file and never put into a message; when no keyring answers, the commands fail and the
// credential is kept nowhere else.
//
// Each operation starts on the main thread and answers `done` once, later, on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/secret_store.h"

namespace cloud_credential {

inline constexpr std::string_view kAccount = "refresh-token";

inline constexpr std::string_view kUnexpectedFormat =
    "the cloud credential has an unexpected format";
inline constexpr std::string_view kNotValidText = "the stored cloud credential is not valid text";

// The item of the credential for the application `identifier`: service "<identifier>.cloud".
ItemKey credential_item(std::string_view identifier);

// 16 to 1024 bytes, each a letter, a digit or one of + - . / = _ ~ (what tokens are written in).
bool has_accepted_format(std::string_view value);

// The stored credential, or none when none is stored.
void cloud_credential_get(
    SecretStore& store, std::string_view identifier,
    std::move_only_function<void(base::Result<std::optional<std::string>>)> done);

// Stores `value` in place of any stored one; a value of the wrong format leaves the keyring
// untouched. `value` is wiped.
void cloud_credential_set(SecretStore& store, std::string_view identifier, SecretText value,
                          std::move_only_function<void(base::Status)> done);

// Removes the stored credential; with none stored, that is done too.
void cloud_credential_delete(SecretStore& store, std::string_view identifier,
                             std::move_only_function<void(base::Status)> done);

}  // namespace cloud_credential
