/*
 * Keeps an environment as an ordered list of raw entries and finds names by linear scan. Reads and
 * writes both settle on the first entry that matches, so a later duplicate is neither seen nor
 * changed.
 */
#include "base/process_environment.h"

#include <cstdlib>

extern char** environ;

namespace base {
namespace {

// The '=' must come right after the name: for PATH, "PATH=/bin" has it at index 4, while
// "PATHEXT=x" has 'E' there. The size test keeps that index in range.
bool names(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

ProcessEnvironment ProcessEnvironment::current() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return ProcessEnvironment(std::move(entries));
}

const std::string* ProcessEnvironment::find(std::string_view name) const {
    for (const std::string& entry : entries_) {
        if (names(entry, name)) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    if (const std::string* entry = find(name)) {
        return entry->substr(name.size() + 1);
    }
    return std::nullopt;
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
    // Copied before any entry changes, so name and value may view into one.
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    for (std::string& existing : entries_) {
        if (names(existing, name)) {
            existing = std::move(entry);
            return;
        }
    }
    entries_.push_back(std::move(entry));
}

void ProcessEnvironment::set_default(std::string_view name, std::string_view value) {
    if (!contains(name)) {
        set(name, value);
    }
}

}  // namespace base
