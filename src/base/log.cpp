/*
 * Filters log records by level, formats them as one line and sends them to a replaceable set of
 * sinks. One process-wide state holds the level, the sinks and the marks queued before set-up. The
 * level is atomic, so filtering takes no lock; a writer copies the pointer to the sinks under the
 * mutex and then uses them without it. Both init() and restore() go through install(), which swaps
 * level and sinks together, then replays the queued marks.
 */
#include "base/log.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/log_mark.h"
#include "base/text.h"

namespace base::log {

struct Setup::Targets {
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

namespace {

std::string_view level_label(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        default: return "ERROR";
    }
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::error: return spdlog::level::err;
        case Level::warn: return spdlog::level::warn;
        case Level::info: return spdlog::level::info;
        case Level::debug: return spdlog::level::debug;
        case Level::trace: return spdlog::level::trace;
        case Level::off: break;
    }
    return spdlog::level::off;
}

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC, identical on every target.
class RecordFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& record, spdlog::memory_buf_t& out) override {
        const std::time_t seconds = spdlog::log_clock::to_time_t(record.time);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
        fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                       utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                       utc.tm_sec, record.logger_name, level_label(record.level), record.payload);
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<RecordFormatter>();
    }
};

std::shared_ptr<spdlog::sinks::sink> with_format(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(std::make_unique<RecordFormatter>());
    return sink;
}

std::shared_ptr<spdlog::sinks::sink> stderr_target() {
    return with_format(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

// config.folder must be set; init() tests it before calling.
Result<std::shared_ptr<spdlog::sinks::sink>> file_target(const Config& config) {
    const std::filesystem::path& folder = *config.folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("could not create the log folder " + folder.string() + ": " + error.message());
    }
    const std::filesystem::path file = folder / (config.file_stem + ".log");
    // The handler runs each time the sink opens a file, so the one started after a rotation is
    // marked as well.
    spdlog::file_event_handlers handlers;
    // Child processes (the sidecar, a restart) must not inherit the log file.
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
        if (stream) {
            fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
        }
    };
    try {
        // The false turns off rotation on opening, so a restart appends to the existing file. The
        // constructor throws when the file cannot be opened, which the handler below turns into a
        // failed Result.
        return with_format(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), config.max_file_size, config.max_files, false, handlers));
    } catch (const std::exception& failure) {
        return fail("could not open the log file " + file.string() + ": " + failure.what());
    }
}

struct State {
    std::mutex mutex;
    std::shared_ptr<const Setup::Targets> targets;
    std::atomic<Level> level{Level::info};
    // Start-up marks made before the first init(), which decides whether they are written.
    bool configured = false;
    std::vector<std::string> early_marks;
};

constexpr std::string_view kMarkTarget = "startup";

// Never destroyed: threads that outlive main, and static destructors, may still log.
State& state() {
    static State* const instance = [] {
        auto* fresh = new State;
        fresh->targets = std::make_shared<const Setup::Targets>(Setup::Targets{{stderr_target()}});
        return fresh;
    }();
    return *instance;
}

std::shared_ptr<const Setup::Targets> current_targets() {
    State& shared = state();
    std::lock_guard lock(shared.mutex);
    return shared.targets;
}

// Calls write() only after releasing the mutex, because write() locks it again through
// current_targets().
void install(Level level, std::shared_ptr<const Setup::Targets> targets) {
    State& shared = state();
    std::vector<std::string> early_marks;
    {
        std::lock_guard lock(shared.mutex);
        shared.targets.swap(targets);
        shared.level = level;
        shared.configured = true;
        // Emptying the queue while configured is set under the same lock means a mark is replayed
        // at most once and no later one is queued. The replay is filtered by the new level, so
        // marks appear only at debug or trace.
        early_marks.swap(shared.early_marks);
    }
    // The replaced targets close here, outside the lock (unless a writer still holds them).
    for (const auto& message : early_marks) {
        write(Level::debug, kMarkTarget, message);
    }
}

}  // namespace

Level level_from_env(std::optional<std::string_view> raw) {
    if (!raw || !text::is_valid_utf8(*raw)) {
        return Level::info;
    }
    const std::string value = text::ascii_lower(text::trim(*raw));
    if (value == "silent") return Level::off;
    if (value == "error" || value == "fatal") return Level::error;
    if (value == "warn") return Level::warn;
    if (value == "info") return Level::info;
    if (value == "debug") return Level::debug;
    if (value == "trace") return Level::trace;
    return Level::info;
}

Status init(const Config& config) {
    Setup::Targets targets;
    Status status;
    if (config.folder) {
        if (auto file = file_target(config)) {
            targets.sinks.push_back(std::move(*file));
        } else {
            status = fail(file.error());
        }
    }
    // With no folder and to_stderr false the list stays empty, and records go nowhere.
    if (config.to_stderr || !status) {
        targets.sinks.insert(targets.sinks.begin(), stderr_target());
    }
    install(config.level, std::make_shared<const Setup::Targets>(std::move(targets)));
    return status;
}

Level level() { return state().level.load(std::memory_order_relaxed); }

// Compares positions in the enum: at info (3), warn (2) passes and debug (4) does not. The
// separate test is for off, whose 0 would otherwise pass at every level.
bool enabled(Level level) {
    const Level current = state().level.load(std::memory_order_relaxed);
    return level != Level::off && static_cast<int>(level) <= static_cast<int>(current);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    // This copy keeps the sinks alive if another thread installs a new set-up meanwhile; the
    // record then still goes to the old ones.
    const auto targets = current_targets();
    // The record only views target and message, so both must outlive the loop.
    const spdlog::details::log_msg record(spdlog::string_view_t(target.data(), target.size()),
                                          to_spdlog(level),
                                          spdlog::string_view_t(message.data(), message.size()));
    for (const auto& sink : targets->sinks) {
        try {
            sink->log(record);
            // Each record reaches the file at once: nothing is lost when a fatal error aborts.
            sink->flush();
        } catch (...) {
            // A full disk or a failed rotation must not take the caller down.
        }
    }
}

void mark(std::string_view step) {
    // Formatted before queueing, so an early mark carries the time of its own call rather than
    // that of init().
    std::string message = fmt::format("{} at {:.1f} ms since start", step, ms_since_process_start());
    State& shared = state();
    {
        std::lock_guard lock(shared.mutex);
        // install() sets this flag and takes the queue under the same mutex, so a mark is either
        // queued in time for the replay or written directly.
        if (!shared.configured) {
            shared.early_marks.push_back(std::move(message));
            return;
        }
    }
    write(Level::debug, kMarkTarget, message);
}

void flush() {
    // A sink that throws does not keep the later ones from being flushed.
    for (const auto& sink : current_targets()->sinks) {
        try {
            sink->flush();
        } catch (...) {
        }
    }
}

Setup current_setup() {
    State& shared = state();
    std::lock_guard lock(shared.mutex);
    // Read under the lock that install() writes under, so level and sinks belong together. The
    // shared pointer keeps those sinks alive, and restore() puts the same objects back.
    return Setup(shared.level.load(), shared.targets);
}

void restore(Setup setup) { install(setup.level_, std::move(setup.targets_)); }

}  // namespace base::log
