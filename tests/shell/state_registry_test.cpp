/*
 * Checks a registry that holds shared records under string keys and hands them out by key and
 * type. manage() reports whether it stored the record, and get() returns either the record or a
 * message built from the key and the command name passed to it. The last test registers records
 * while other threads look one up.
 */
#include "shell/state_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two unrelated types, so that a record can be requested under the wrong one.
struct TrayMenu {
    int sessions = 0;
};
struct Terminals {
    std::vector<std::string> names;
};

TEST(StateRegistry, HandsOutTheRegisteredRecordItself) {
    shell::StateRegistry registry;
    auto tray = std::make_shared<TrayMenu>();
    ASSERT_TRUE(registry.manage("trayMenu", tray));

    auto got = registry.get<TrayMenu>("trayMenu", "set_tray_status");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->get(), tray.get());  // the same record, not a copy
    (*got)->sessions = 4;
    EXPECT_EQ(tray->sessions, 4);
}

TEST(StateRegistry, TheFirstRegistrationOfAKeyWins) {
    shell::StateRegistry registry;
    auto first = std::make_shared<TrayMenu>();
    ASSERT_TRUE(registry.manage("trayMenu", first));
    // The key alone decides: a second record is refused whether its type is the same or different,
    // and the first stays in place.
    EXPECT_FALSE(registry.manage("trayMenu", std::make_shared<TrayMenu>()));
    EXPECT_FALSE(registry.manage("trayMenu", std::make_shared<Terminals>()));
    EXPECT_EQ(registry.get<TrayMenu>("trayMenu", "x")->get(), first.get());
}

TEST(StateRegistry, AMissingOrWronglyTypedRecordFailsWithAMessageNamingKeyAndCommand) {
    shell::StateRegistry registry;
    registry.manage("terminals", std::make_shared<Terminals>());

    auto missing = registry.get<TrayMenu>("trayMenu", "set_tray_status");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "state `trayMenu` is not managed for command `set_tray_status`");

    auto wrong_type = registry.get<TrayMenu>("terminals", "terminal_open");
    // A wrong type is reported in the same words as a missing key, so callers cannot tell the two
    // apart by the message.
    ASSERT_FALSE(wrong_type.has_value());
    EXPECT_EQ(wrong_type.error(), "state `terminals` is not managed for command `terminal_open`");

    // Keys are exact.
    EXPECT_FALSE(registry.get<Terminals>("Terminals", "terminal_open").has_value());
    // The failed lookup above must not have created an entry for its key.
    EXPECT_FALSE(registry.contains("trayMenu"));
    EXPECT_TRUE(registry.contains("terminals"));
}

TEST(StateRegistry, LateRegistrationIsSeenByReadersOnOtherThreads) {
    shell::StateRegistry registry;
    std::atomic<bool> registered{false};
    std::atomic<int> found_after_registration{0};
    std::atomic<int> failures_after_registration{0};

    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                // The flag has to be read before the lookup. The writer sets it after registering,
                // so a reader that sees true must find the record. Read afterwards, it could turn
                // true after a lookup that rightly failed and count a false failure.
                const bool was_registered = registered.load();
                auto got = registry.get<TrayMenu>("trayMenu", "set_tray_status");
                if (was_registered) {
                    (got ? found_after_registration : failures_after_registration)++;
                }
            }
        });
    }
    std::thread writer([&] {
        // These insertions make the registry grow while the readers are searching it.
        for (int n = 0; n < 200; ++n) {
            registry.manage("key" + std::to_string(n), std::make_shared<Terminals>());
        }
        registry.manage("trayMenu", std::make_shared<TrayMenu>());
        registered = true;
    });
    writer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    // Readers may finish before the flag is set, so zero failures is what must hold on every
    // schedule. The lookups below then confirm the final contents.
    EXPECT_EQ(failures_after_registration.load(), 0);
    EXPECT_TRUE(registry.get<Terminals>("key199", "x").has_value());
    EXPECT_TRUE(registry.get<TrayMenu>("trayMenu", "x").has_value());
}

}  // namespace
