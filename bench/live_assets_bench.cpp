// Serving a live build's file, measured against a baseline taken in the same run:
//   LiveAssets::get of a signed file (slot lookup, whole read, SHA-256, compare) vs reading the
//   same file alone (open, fstat, read into a string; no digest), for files of 1 KB, 100 KB and
//   2 MB, with 1 and 8 threads requesting at the same time. Each call is timed on its own; the
//   table gives p50 and p99 of both and their ratios (target at 100 KB: 1.5 or less). A third
//   column times the digest alone over bytes already in memory, to show where the time goes.
// Run: build/bench/kestrova_bench_live_assets [work folder]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "live/live_assets.h"
#include "release/sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Text much like a web export's, the same in every run.
std::string file_content(std::size_t size) {
    std::string content;
    content.reserve(size);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    while (content.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        content += fmt::format("const v{} = {};{}", state % 997, state % 100003, state % 9 == 0 ? '\n' : ' ');
    }
    content.resize(size);
    return content;
}

// The baseline: the least any server does to hand out a file's bytes.
std::string read_alone(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        die("could not open " + path.string());
    }
    struct stat info {};
    ::fstat(fd, &info);
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(filled);
    return content;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

// Runs `call` `calls_each` times on each of `threads` threads started together; every call's
// duration in microseconds goes into one pool.
Percentiles measure(int threads, int calls_each, const std::function<std::size_t()>& call) {
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<std::size_t> sink{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& mine = samples[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(calls_each));
            ++ready;
            while (ready.load() < threads) {
            }
            std::size_t bytes = 0;
            for (int i = 0; i < calls_each; ++i) {
                const auto start = Clock::now();
                bytes += call();
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            sink += bytes;
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::vector<double> all;
    for (const auto& part : samples) {
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))]; };
    if (sink.load() == 0) {
        die("nothing was read");
    }
    return {at(0.50), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kestrova-bench-live-assets";
    fs::remove_all(work);
    fs::create_directories(work / "ui");

    struct Size {
        const char* label;
        std::size_t bytes;
        int calls_each;
    };
    const Size sizes[] = {{"1 KB", 1024, 20000}, {"100 KB", 100 * 1024, 3000}, {"2 MB", 2 * 1024 * 1024, 200}};

    live_assets::LiveUi ui{.build = "bench-build", .dir = work / "ui", .files = {}};
    for (const Size& size : sizes) {
        const std::string content = file_content(size.bytes);
        const std::string key = fmt::format("/file-{}.js", size.bytes);
        std::ofstream(work / "ui" / key.substr(1), std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        ui.files[key] = release::sha256_hex(content);
    }
    auto slot = std::make_shared<live_assets::LiveUiSlot>();
    slot->set(ui);
    const live_assets::LiveAssets assets(std::make_shared<live_assets::NoAssets>(), slot);

    std::printf("LiveAssets::get vs open+read of the same file (microseconds per call, %u hardware threads)\n\n",
                std::thread::hardware_concurrency());
    std::printf("%-7s %7s | %9s %9s | %9s %9s | %9s | %7s %7s\n", "size", "readers", "read p50", "read p99",
                "get p50", "get p99", "hash p50", "p50 x", "p99 x");
    for (const Size& size : sizes) {
        const std::string key = fmt::format("/file-{}.js", size.bytes);
        const fs::path path = work / "ui" / key.substr(1);
        const std::string in_memory = read_alone(path);
        for (const int readers : {1, 8}) {
            // Warm the page cache and the allocator for both paths before timing either.
            measure(readers, std::max(1, size.calls_each / 10), [&] { return read_alone(path).size(); });
            measure(readers, std::max(1, size.calls_each / 10), [&] { return assets.get(key)->size(); });

            const Percentiles read = measure(readers, size.calls_each, [&] { return read_alone(path).size(); });
            const Percentiles get = measure(readers, size.calls_each, [&] {
                const auto bytes = assets.get(key);
                if (!bytes) {
                    die("the live file was refused");
                }
                return bytes->size();
            });
            const Percentiles hash =
                measure(readers, size.calls_each, [&] { return release::sha256_hex(in_memory).size(); });
            std::printf("%-7s %7d | %9.1f %9.1f | %9.1f %9.1f | %9.1f | %7.2f %7.2f%s\n", size.label, readers,
                        read.p50, read.p99, get.p50, get.p99, hash.p50, get.p50 / read.p50, get.p99 / read.p99,
                        size.bytes == 100 * 1024 ? (get.p50 / read.p50 <= 1.5 ? "  (target <= 1.50: ok)"
                                                                               : "  (target <= 1.50: over)")
                                                 : "");
        }
    }
    std::printf("\nread = open+fstat+read into a string; get = LiveAssets::get (lookup, read, SHA-256, compare);\n"
                "hash = SHA-256 of the bytes already in memory.\n");
    fs::remove_all(work);
    return 0;
}
