#include "desktop/secret_text.h"

#include <string.h>

namespace cloud_credential {

void wipe(std::string& text) {
    // explicit_bzero, unlike memset, is not dropped as a store to memory about to be freed.
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void SecretText::wipe() { cloud_credential::wipe(text_); }

}  // namespace cloud_credential
