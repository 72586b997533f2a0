// The cloud credential's rules, through its commands, over a keyring in memory: the format
// the credential must have, the round trip, the keyring's failures as messages, and that the
// credential never shows in a message or the log.

#include "desktop/cloud_credential.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop_commands.h"
#include "shell/command_table.h"
#include "support/fake_secret_store.h"
#include "support/log_capture.h"
#include "support/recording_reply.h"

namespace {

using cloud_credential::StoreFailure;
namespace status = cloud_credential::keychain_status;

// The tests expect the keyring item under this name with ".cloud" added, so changing it means
// changing the literal "app.kestrova.test.cloud" below too.
constexpr const char* kIdentifier = "app.kestrova.test";
constexpr const char* kStored = "stored-credential.0001";

// Sends commands by name through a real command table, while the fixture keeps its own pointer to
// the store the commands use. That lets a test seed items, set a failure and read the list of
// calls without going through the commands.
class CloudCredentialCommands : public ::testing::Test {
  protected:
    CloudCredentialCommands() {
        // The constructor's body runs after the members are initialised, so store_ already exists
        // here even though it is declared further down.
        table_.add(desktop::desktop_command_rows({.terminals = nullptr,
                                                  .permission_probe = nullptr,
                                                  .secret_store = store_,
                                                  .identifier = kIdentifier}));
    }

    // The one answer the call got (the store answers at once).
    shell::Answer send(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
        // The channel records into this local vector, so the answer has to arrive before send
        // returns.
        std::vector<shell::Answer> answers;
        shell::commands::CallScope scope;
        table_.dispatch(
            shell::Call{name, std::move(payload), "main", "main",
                        shell::Responder(std::make_shared<support::RecordingChannel>(answers))},
            std::move(scope));
        EXPECT_EQ(answers.size(), 1u) << name;
        // EXPECT_EQ does not stop the function, so an empty vector must not be indexed. The
        // substitute is an error answer, which also makes a following expect_json fail.
        return answers.empty()
                   ? shell::Answer{.kind = shell::Answer::Kind::error, .body = "no answer"}
                   : answers[0];
    }
    // Takes any JSON value, not just a string, so that tests can send the wrong type.
    shell::Answer set(const nlohmann::json& value) {
        return send("cloud_credential_set", {{"value", value}});
    }

    static void expect_json(const shell::Answer& answer, const std::string& body) {
        EXPECT_EQ(answer.kind, shell::Answer::Kind::json) << answer.body;
        EXPECT_EQ(answer.body, body);
    }
    static void expect_error(const shell::Answer& answer, const std::string& message) {
        EXPECT_EQ(answer.kind, shell::Answer::Kind::error) << answer.body;
        EXPECT_EQ(answer.body, message);
    }

    // Shared with the command rows, so what a test changes here is what the next command sees.
    std::shared_ptr<support::FakeSecretStore> store_ = std::make_shared<support::FakeSecretStore>();
    shell::commands::CommandTable table_;
};

// Each value goes through the command and through has_accepted_format, and the two must agree.
TEST_F(CloudCredentialCommands, FormatTableAndARefusedValueLeavesTheKeyringUntouched) {
    struct Case {
        std::string value;
        bool accepted;
    };
    // Lengths 16 and 1024 pass, 15 and 1025 do not. The refused values with a bad character are at
    // least 17 bytes long, so length cannot be what refuses them. The one with a NUL gives its
    // length, 8 + 1 + 8 = 17, because a plain literal would end at the NUL and leave 8 characters,
    // refused as too short instead.
    const std::vector<Case> cases = {
        {std::string(15, 'a'), false},
        {std::string(16, 'a'), true},
        {std::string(1024, 'Z'), true},
        {std::string(1025, 'Z'), false},
        {"", false},
        {"abcdefgh ijklmnop", false},
        {" abcdefghijklmnop", false},
        {"abcdefghijklmnop ", false},
        {"abcdefgh%ijklmnop", false},
        {"abcdefgh\tijklmnop", false},
        {"abcdefghijklmnop\n", false},
        {std::string("abcdefgh\0ijklmnop", 17), false},
        {"abcdefgh\xc3\xa9ijklmnop", false},  // é
        {"ABCxyz0189+-./=_~", true},
        {"eyJhbGciOi.J9-_x~/+==", true},
    };
    for (const Case& c : cases) {
        // An accepted case overwrites the item, so each round puts the old credential back and
        // forgets the earlier calls.
        store_->items = {{{"app.kestrova.test.cloud", "refresh-token"}, kStored}};
        store_->calls.clear();
        const auto answer = set(c.value);
        if (c.accepted) {
            expect_json(answer, "null");
            EXPECT_EQ(store_->items.at({"app.kestrova.test.cloud", "refresh-token"}), c.value);
        } else {
            expect_error(answer, std::string(cloud_credential::kUnexpectedFormat));
            // An unchanged item alone would not show this: the check must come before the keyring
            // is asked at all.
            EXPECT_TRUE(store_->calls.empty()) << "the keyring was asked for a refused value";
            EXPECT_EQ(store_->items.at({"app.kestrova.test.cloud", "refresh-token"}), kStored);
        }
        EXPECT_EQ(cloud_credential::has_accepted_format(c.value), c.accepted) << c.value.size();
    }
}

// Reading with nothing stored answers null and is not an error.
TEST_F(CloudCredentialCommands, RoundTripOnTheApplicationsItem) {
    const std::string value = "refresh.token-0123456789";
    expect_json(send("cloud_credential_get"), "null");
    expect_json(set(value), "null");
    // Adding the quotes by hand gives the right JSON only because the value has no character that
    // JSON escapes.
    expect_json(send("cloud_credential_get"), "\"" + value + "\"");
    expect_json(send("cloud_credential_delete"), "null");
    expect_json(send("cloud_credential_get"), "null");
    // Nothing stored: deleting is done too.
    expect_json(send("cloud_credential_delete"), "null");
    // Six commands make six keyring calls, so set stores without looking first, and delete removes
    // without checking that the item is there.
    EXPECT_EQ(store_->calls,
              (std::vector<std::string>{"lookup app.kestrova.test.cloud refresh-token",
                                        "store app.kestrova.test.cloud refresh-token",
                                        "lookup app.kestrova.test.cloud refresh-token",
                                        "remove app.kestrova.test.cloud refresh-token",
                                        "lookup app.kestrova.test.cloud refresh-token",
                                        "remove app.kestrova.test.cloud refresh-token"}));
}

TEST_F(CloudCredentialCommands, StoredDataThatIsNotTextIsRefused) {
    // The item is seeded directly, since set would refuse these bytes. The literal is split
    // because a hex escape takes in every hex digit after it, and "def" would otherwise become
    // part of \xfe.
    store_->items = {{{"app.kestrova.test.cloud", "refresh-token"},
                      "abc\xff\xfe"
                      "defghijklmnop"}};
    expect_error(send("cloud_credential_get"), std::string(cloud_credential::kNotValidText));
}

// The operation picks the wording and the status gives the number. The cause set below is not in
// the expected answers, so it must not reach the caller.
TEST_F(CloudCredentialCommands, KeyringFailuresBecomeTheOperationsMessages) {
    struct Case {
        const char* command;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"cloud_credential_get", status::not_available, "keychain read failed (-25291)"},
        {"cloud_credential_get", status::interaction_not_allowed, "keychain read failed (-25308)"},
        {"cloud_credential_set", status::not_available, "keychain write failed (-25291)"},
        {"cloud_credential_set", status::internal_error, "keychain write failed (-2070)"},
        {"cloud_credential_delete", status::interaction_not_allowed,
         "keychain delete failed (-25308)"},
        {"cloud_credential_delete", status::not_available, "keychain delete failed (-25291)"},
    };
    for (const Case& c : cases) {
        store_->failure = StoreFailure{.status = c.status, .cause = "the keyring said no"};
        // Set needs a well-formed value here, or the format check would answer before the keyring
        // could fail.
        const auto payload = std::string(c.command) == "cloud_credential_set"
                                 ? nlohmann::json{{"value", "valid.credential-0123"}}
                                 : nlohmann::json::object();
        expect_error(send(c.command, payload), c.message);
    }
}

TEST_F(CloudCredentialCommands, TheCredentialNeverShowsInAMessageOrTheLog) {
    // Starts before the first command so that everything the commands log is captured.
    support::LogCapture log;
    std::vector<shell::Answer> answers;
    // Refused for its format, for its type, and by a failing keyring.
    answers.push_back(set("SECRETVALUE with a space"));
    answers.push_back(set("SECRETVALUE%percent-sign"));
    // Larger than a signed 64-bit integer can hold, hence the unsigned literal.
    answers.push_back(set(nlohmann::json(12345678901234567890u)));
    // The search below is for "98765" only, so the number is found however its fraction is
    // printed.
    answers.push_back(set(nlohmann::json(98765.4321)));
    answers.push_back(set(nlohmann::json::array({"SECRETVALUE-in-an-array"})));
    // Set only now: the answers above are refusals of the value itself, and this last value is
    // well formed, so it reaches the keyring.
    store_->failure = StoreFailure{.status = status::not_available, .cause = "no keyring"};
    answers.push_back(set("SECRETVALUE-well-formed"));
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.kind, shell::Answer::Kind::error);
        for (const char* secret : {"SECRETVALUE", "12345678901234567890", "98765"}) {
            EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
        }
    }
    // Index 2 is the integer. The message names the JSON type it found and leaves out the number.
    expect_error(answers[2],
                 "invalid args `value` for command `cloud_credential_set`: invalid type: integer, "
                 "expected a string");
    const std::string logged = log.text();
    // The cause goes to the log though not into the answer. Finding this line also proves that the
    // capture works, without which the searches below would pass on an empty log.
    EXPECT_NE(logged.find("keychain write failed (-25291): no keyring"), std::string::npos)
        << logged;
    for (const char* secret : {"SECRETVALUE", "12345678901234567890", "98765"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
    }
}

}  // namespace
