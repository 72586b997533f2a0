#pragma once
// Text that is a secret: its bytes are overwritten when it is let go of (moved-from copies
// included), so that a credential does not linger in freed memory after the call that
// needed it.

#include <string>
#include <string_view>
#include <utility>

namespace cloud_credential {

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }
    // A copy for what must carry the text on (the command's answer).
    std::string copy() const { return text_; }

    // Overwrites the bytes and empties the text.
    void wipe();

  private:
    std::string text_;
};

// Overwrites a string's bytes (what a caller held the secret in) and empties it.
void wipe(std::string& text);

}  // namespace cloud_credential
