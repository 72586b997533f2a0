#pragma once
// A process environment as its raw "NAME=value" entries, in order: what this program was given,
// and what a child is to be given. Values are bytes; nothing here assumes they are UTF-8.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Reads one variable's raw bytes; nothing when it is not set. Code that decides by the
// environment takes one of these, so tests can give it any environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// This process's environment now.
std::optional<std::string> process_env(const char* name);

class ProcessEnvironment {
public:
    ProcessEnvironment() = default;
    explicit ProcessEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    // This process's environment now.
    static ProcessEnvironment current();

    // Present with any value, the empty one included.
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::optional<std::string> get(std::string_view name) const;

    // Replaces the variable's value, or adds it at the end.
    void set(std::string_view name, std::string_view value);
    // Adds the variable only when it is absent.
    void set_default(std::string_view name, std::string_view value);

    const std::vector<std::string>& entries() const { return entries_; }

private:
    const std::string* find(std::string_view name) const;

    std::vector<std::string> entries_;
};

}  // namespace base
