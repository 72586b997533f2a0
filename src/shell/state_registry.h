#pragma once
// The records that commands reach by name; each key is named by the subsystem that owns the
// record. Each record is registered once as a shared pointer and handed out as that same
// pointer; registering may happen late (the tray adds its record during setup), so every call
// is thread-safe.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "base/result.h"

namespace shell {

class StateRegistry {
public:
    // Registers `record` under `key`. The first registration of a key wins: a later one is
    // ignored and answers false, so a record once handed out never changes under its users.
    template <class T>
    bool manage(std::string_view key, std::shared_ptr<T> record) {
        return insert(key, std::type_index(typeid(T)), std::shared_ptr<void>(std::move(record)));
    }

    // The record under `key`, for the command `command` (named in the message). A key that
    // is not registered, or that holds a record of another type (a programming error), fails
    // with "state `<key>` is not managed for command `<command>`".
    template <class T>
    base::Result<std::shared_ptr<T>> get(std::string_view key, std::string_view command) const {
        auto erased = find(key, std::type_index(typeid(T)), command);
        if (!erased) {
            return base::fail(std::move(erased.error()));
        }
        return std::static_pointer_cast<T>(std::move(*erased));
    }

    bool contains(std::string_view key) const;

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> record;
    };

    bool insert(std::string_view key, std::type_index type, std::shared_ptr<void> record);
    base::Result<std::shared_ptr<void>> find(std::string_view key, std::type_index type,
                                             std::string_view command) const;

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace shell
