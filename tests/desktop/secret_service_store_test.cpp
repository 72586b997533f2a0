// The cloud credential's commands against a real keyring: gnome-keyring-daemon on a private
// message bus, unlocked with a test password. Each scenario runs in a fresh process, since
// libsecret and GIO keep one session connection per process. Also: a bus with no keyring on
// it, and a locked keyring, both of which must fail the commands with the keychain's messages
// at once instead of waiting on a prompt or keeping the credential anywhere else.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_commands.h"
#include "desktop/secret_store.h"
#include "shell/command_table.h"
#include "support/log_capture.h"
#include "support/notification_server.h"
#include "support/recording_reply.h"
#include "support/silent_notification_server.h"
#include "support/temp_dir.h"
#include "support/test_keyring.h"

namespace {

using namespace std::chrono_literals;
using support::TestKeyring;

// Has to match the service attribute the store writes for the identifier passed in KeyringCommands
// below. The searches in these tests look the item up by it, so a change to one needs the same
// change to the other.
constexpr const char* kService = "app.kestrova.test.cloud";
constexpr const char* kSilentPrompter = "org.kestrova.test.SilentPrompter";

// The commands over the desktop's keyring, each call pumped until it is answered.
class KeyringCommands {
  public:
    // The limit is the store's own wait for a keyring. Tests pick it against the time pump_until
    // allows: far above it to show that an answer didn't come from running out of time, or small
    // to make the limit itself give the answer.
    explicit KeyringCommands(std::chrono::milliseconds answer_within) {
        // The null entries are enough because the tests send nothing but the three credential
        // commands through this table.
        table_.add(desktop::desktop_command_rows(
            {.terminals = nullptr,
             .permission_probe = nullptr,
             .secret_store =
                 cloud_credential::make_secret_service_store({.answer_within = answer_within}),
             .identifier = "app.kestrova.test"}));
    }

    // The answer as "json:<body>" or "error:<message>"; "none" when none came.
    std::string send(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
        std::vector<shell::Answer> answers;
        table_.dispatch(
            shell::Call{name, std::move(payload), "main", "main",
                        shell::Responder(std::make_shared<support::RecordingChannel>(answers))},
            shell::commands::CallScope{});
        // Answers arrive through the main loop, so it has to run before they can be read. A "none"
        // equals no expected text, so a call that goes unanswered fails its check instead of
        // hanging the test.
        if (!support::pump_until([&] { return !answers.empty(); })) {
            return "none";
        }
        return (answers[0].kind == shell::Answer::Kind::json ? "json:" : "error:") +
               answers[0].body;
    }
    std::string set(const std::string& value) {
        return send("cloud_credential_set", {{"value", value}});
    }
    std::string get() { return send("cloud_credential_get"); }

  private:
    shell::commands::CommandTable table_;
};

// Adds the quotes without escaping, so it fits only values free of quotes and backslashes, as the
// ones used here are.
std::string quoted(const std::string& value) { return "json:\"" + value + "\""; }

// Whether any file below `folder` holds `text` as it is.
bool any_file_holds(const std::filesystem::path& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        // Reads the file whole as bytes, so the search also works in binary files. It finds a
        // verbatim copy; an encoded or encrypted one would not match.
        const std::string content((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each command, with `value` to store, fails with the keychain's message for `status`.
void expect_every_command_fails(KeyringCommands& commands, support::Checks& check, int status,
                                const std::string& value) {
    // For the status -25291 the write must answer "error:keychain write failed (-25291)"; read and
    // delete differ only in the verb. The write goes first, so the read and the delete also show
    // that a refused write left nothing behind that answers in the keyring's place.
    const std::string suffix = " failed (" + std::to_string(status) + ")";
    const std::string stored = commands.set(value);
    check(stored == "error:keychain write" + suffix, "write: " + stored);
    const std::string read = commands.get();
    check(read == "error:keychain read" + suffix, "read: " + read);
    const std::string deleted = commands.send("cloud_credential_delete");
    check(deleted == "error:keychain delete" + suffix, "delete: " + deleted);
}

TEST(CloudCredentialKeyring, RoundTripAndFormatTableAgainstGnomeKeyring) {
    if (!TestKeyring::available()) {
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
    }
    support::expect_in_fresh_process([] {
        support::Checks check;
        const support::TempDir folder;
        const TestKeyring keyring(folder.path(), TestKeyring::Daemon::running);
        if (!keyring.ready()) {
            std::fprintf(stderr, "the test keyring did not start\n");
            return 1;
        }
        KeyringCommands commands(20s);
        // Contains a letter in each case, digits and the marks . - _ ~ + / =, so the round trip
        // covers the unusual characters that the format accepts.
        const std::string first = "first.Credential-0123456789_~+/=";
        const std::string longest(1024, 'k');

        check(commands.get() == "json:null", "nothing stored at first");
        // Deleting is done when nothing is stored, so a caller needs no check beforehand.
        check(commands.send("cloud_credential_delete") == "json:null", "deleting nothing is done");
        check(commands.set(first) == "json:null", "stored");
        check(commands.get() == quoted(first), "read back");
        const auto found = keyring.search(kService, "refresh-token");
        // Looked up from outside the commands, directly by the item's attributes, so it shows that
        // the value really reached the keyring.
        check(found.unlocked.size() == 1 && found.locked.empty(),
              "one item with the service and account attributes");

        struct Refused {
            std::string value;
            const char* what;
        };
        // The first two lie one character outside the accepted range of 16 to 1024. The other two
        // are 23 characters long, so it is the space or the percent sign alone that gets them
        // refused.
        const Refused refused[] = {
            {std::string(15, 'a'), "15 characters"},
            {std::string(1025, 'a'), "1025 characters"},
            {"with a space-0123456789", "a space"},
            {"percent%sign-0123456789", "a percent sign"},
        };
        for (const Refused& r : refused) {
            check(commands.set(r.value) == "error:the cloud credential has an unexpected format",
                  std::string("refused: ") + r.what);
            // A refused value must leave the earlier credential in place, so the first one is read
            // back after each refusal.
            check(commands.get() == quoted(first), std::string("kept after refusing ") + r.what);
        }
        check(commands.set(std::string(16, 'b')) == "json:null", "16 characters accepted");
        check(commands.get() == quoted(std::string(16, 'b')), "16 characters read back");
        check(commands.set(longest) == "json:null", "1024 characters accepted");
        check(commands.get() == quoted(longest), "1024 characters read back");
        // Three values have been accepted by now, and there is still one item, the last one
        // stored.
        check(keyring.search(kService, "refresh-token").unlocked.size() == 1,
              "replaced, not added beside");

        // The keyring encrypts what it keeps; nothing of ours wrote the credential out.
        check(!any_file_holds(folder.path(), longest), "no file holds the credential as it is");

        check(commands.send("cloud_credential_delete") == "json:null", "deleted");
        check(commands.get() == "json:null", "nothing after deleting");
        // The command's null could also come from a failed lookup read as nothing, so the keyring
        // is searched as well.
        check(keyring.search(kService, "refresh-token").unlocked.empty(), "the item is gone");
        // The return value carries the result out of the fresh process: zero only when no check in
        // it failed.
        return check.failures == 0 ? 0 : 1;
    });
}

TEST(CloudCredentialKeyring, NoKeyringOnTheBusFailsAtOnceAndKeepsNothing) {
    if (!TestKeyring::available()) {
        GTEST_SKIP() << "needs dbus-daemon";
    }
    support::expect_in_fresh_process([] {
        support::Checks check;
        const support::TempDir folder;
        const TestKeyring keyring(folder.path(), TestKeyring::Daemon::absent);
        support::LogCapture log;
        // A limit far beyond the pump's: an answer means the bus refused, not that time ran out.
        KeyringCommands commands(600s);
        // Has an accepted length and only accepted characters, so the write gets past the format
        // check and fails at the bus.
        const std::string value = "never.Kept-anywhere-0123456789";

        // The same status is expected below of a keyring that never answers; a locked one has a
        // status of its own.
        expect_every_command_fails(commands, check, -25291, value);

        const std::string logged = log.text();
        check(logged.find("no keyring service answered on the session bus") != std::string::npos,
              "the log tells why: " + logged);
        check(logged.find(value) == std::string::npos, "the credential is not in the log");
        check(!any_file_holds(folder.path(), value), "no file holds the credential");
        return check.failures == 0 ? 0 : 1;
    });
}

TEST(CloudCredentialKeyring, ALockedKeyringIsRefusedWithoutAPrompt) {
    if (!TestKeyring::available()) {
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
    }
    support::expect_in_fresh_process([] {
        support::Checks check;
        const support::TempDir folder;
        // A password prompter that never answers, as one the user walked away from does.
        const TestKeyring keyring(folder.path(), TestKeyring::Daemon::running, kSilentPrompter);
        // Takes the prompter's name on the same bus, so any request for a password would arrive
        // here and be counted. It can only start after the keyring object, which provides the bus
        // address.
        const support::SilentServer prompter(keyring.bus_address(), kSilentPrompter, "");
        if (!keyring.ready() || !prompter.ready()) {
            std::fprintf(stderr, "the test keyring did not start\n");
            return 1;
        }
        // A limit beyond the pump's: a call that waited on a prompt would go unanswered.
        KeyringCommands commands(600s);
        const std::string value = "stored.Before-locking-0123456789";
        // The item has to be stored before the lock; otherwise the read and the delete would have
        // nothing locked to run into.
        check(commands.set(value) == "json:null", "stored while unlocked");
        check(keyring.lock_default_collection(), "the keyring locked");
        check(keyring.search(kService, "refresh-token").locked.size() == 1, "the item is locked");

        // Writes a different value from the stored one, so this is an attempt to replace the
        // locked item.
        expect_every_command_fails(commands, check, -25308, "another.Credential-0123456789");
        check(keyring.search(kService, "refresh-token").locked.size() == 1,
              "the item is still there");
        // Together with the answers arriving at all, this shows that the refusal comes from the
        // locked state itself and not from a dismissed prompt.
        check(prompter.calls() == 0, "nobody was asked for the password");
        return check.failures == 0 ? 0 : 1;
    });
}

TEST(CloudCredentialKeyring, AKeyringThatNeverAnswersIsGivenUpOn) {
    // A keyring daemon isn't needed: the bus is started without one and a silent server takes its
    // place.
    if (::access(support::kBusDaemon, X_OK) != 0) {
        GTEST_SKIP() << "needs dbus-daemon";
    }
    support::expect_in_fresh_process([] {
        support::Checks check;
        const support::TempDir folder;
        const TestKeyring bus(folder.path(), TestKeyring::Daemon::absent);
        // Owns the keyring's name, so calls are delivered, unlike on the bus without a keyring,
        // but no reply comes back.
        const support::SilentServer keyring(bus.bus_address(), support::kSecretServiceName,
                                            "org.freedesktop.Secret.");
        check(keyring.ready(), "the silent keyring owns the name");
        support::LogCapture log;
        // Short on purpose: here the store's own limit must end the wait before the pump gives up.
        // The log states this second as 1000 ms.
        KeyringCommands commands(1s);

        expect_every_command_fails(commands, check, -25291, "given.Up-on-0123456789");
        // Without this the failures could also come from a keyring that was never reached.
        check(keyring.calls() >= 1, "the keyring was asked");
        const std::string logged = log.text();
        check(logged.find("no keyring answered within 1000 ms") != std::string::npos,
              "the log tells why: " + logged);
        return check.failures == 0 ? 0 : 1;
    });
}

}  // namespace
