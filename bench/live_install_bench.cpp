// Installing a live-build package, measured against a baseline taken in the same run:
//  1. The install of a package of about 100 MB in 2,000 files (size and digest check of the
//     archive, unpacking, a digest of every file) vs `sha256sum` of the archive followed by
//     `tar xzf` of it: the least either needs to prove and unpack the same archive.
//     Reported as the ratio of the medians (target: 1.3 or less).
//  2. The installer's peak memory for packages of 25 MB, 100 MB and of one 100 MB file, each
//     installed in a process of its own: it must not grow with the archive.
// Run: build/bench/kestrova_bench_live_install [work folder]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "live/package_install.h"
#include "release/sha256.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 7;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A small, fast generator, so the content is the same in every run.
struct XorShift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Text that compresses about as well as a web export (words from a small vocabulary), or
// bytes that hardly compress at all (images, fonts, machine code).
std::string file_content(XorShift& random, std::size_t size, bool text) {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> list;
        XorShift seed{0x9e3779b97f4a7c15ULL};
        for (int i = 0; i < 512; ++i) {
            std::string word;
            const auto length = 2 + seed.next() % 9;
            for (std::uint64_t j = 0; j < length; ++j) {
                word.push_back(static_cast<char>('a' + seed.next() % 26));
            }
            list.push_back(word);
        }
        return list;
    }();
    std::string content;
    content.reserve(size + 16);
    if (text) {
        while (content.size() < size) {
            const auto pick = random.next();
            content += words[pick % words.size()];
            content.push_back((pick >> 32) % 12 == 0 ? '\n' : ' ');
        }
        content.resize(size);
    } else {
        while (content.size() < size) {
            const auto value = random.next();
            content.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        content.resize(size);
    }
    return content;
}

struct Package {
    fs::path archive;
    live_update::LivePayload payload;
    live_update::SignedManifest manifest;
    std::uint64_t content_bytes = 0;
};

// Writes `file_count` files of about `total_bytes` in all under `tree` (a fifth of the bytes
// incompressible, the sidecar among them), packs them with GNU tar and gzip, and describes
// the result as a payload.
Package make_package(const fs::path& work, const std::string& name, std::size_t file_count, std::uint64_t total_bytes) {
    const fs::path tree = work / (name + "-tree");
    fs::create_directories(tree / "ui");
    fs::create_directories(tree / "bin");
    Package package;
    package.payload.kind = std::string(live_update::live_payload_kind);
    package.payload.platform = "linux-x86_64";
    package.payload.build = name;
    package.payload.seq = 1;
    package.payload.sidecar = "bin/sidecar";

    XorShift random{0x2545f4914f6cdd1dULL + file_count};
    const std::uint64_t average = total_bytes / file_count;
    for (std::size_t i = 0; i < file_count; ++i) {
        std::string path;
        bool text = true;
        if (i == 0) {
            path = "bin/sidecar";
            text = false;
        } else if (i == 1) {
            path = "ui/index.html";
        } else {
            path = fmt::format("ui/{}/{}/file-{}.{}", i % 23, i % 7, i, i % 5 == 0 ? "bin" : "js");
            text = i % 5 != 0;
        }
        // Sizes between half and one and a half times the average.
        const auto size = static_cast<std::size_t>(average / 2 + random.next() % (average + 1));
        const std::string content = file_content(random, file_count == 1 ? total_bytes : size, text);
        fs::create_directories((tree / path).parent_path());
        std::ofstream(tree / path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        package.payload.files[path] = release::sha256_hex(content);
        package.content_bytes += content.size();
    }
    if (file_count == 1) {
        // A one-file package still needs its page: the sidecar is the file that matters.
        std::ofstream(tree / "ui/index.html") << "<html>";
        package.payload.files["ui/index.html"] = release::sha256_hex("<html>");
    }

    package.archive = work / (name + ".tar.gz");
    auto packed = base::run_command({.argv = {"tar", "-czf", package.archive.string(), "-C", tree.string(), "."},
                                     .search_path = true});
    if (!packed || !packed->status.success()) {
        die("tar failed: " + (packed ? packed->stderr_text : packed.error()));
    }
    fs::remove_all(tree);
    auto digest = release::sha256_file(package.archive);
    if (!digest) {
        die(digest.error());
    }
    package.payload.sha256 = *digest;
    package.payload.size = fs::file_size(package.archive);
    // The installer stores the manifest as it came; its signature is not its concern.
    package.manifest = {.payload = "{}", .signature = "unused"};
    return package;
}

void run_or_die(const std::vector<std::string>& argv) {
    auto result = base::run_command({.argv = argv, .search_path = true, .stdout_mode = base::Stdio::null});
    if (!result || !result->status.success()) {
        die(fmt::format("{} failed: {}", argv[0], result ? result->stderr_text : result.error()));
    }
}

// Written pages of the last run must not be flushed during the next one.
void settle() { ::sync(); }

struct BaselineTimes {
    double digest_ms;
    double unpack_ms;
};

BaselineTimes time_baseline(const Package& package, const fs::path& out) {
    fs::create_directories(out);
    settle();
    const auto start = Clock::now();
    run_or_die({"sha256sum", package.archive.string()});
    const auto hashed = Clock::now();
    run_or_die({"tar", "-xzf", package.archive.string(), "-C", out.string()});
    const auto unpacked = Clock::now();
    fs::remove_all(out);
    return {ms(hashed - start), ms(unpacked - hashed)};
}

double time_install(const Package& package, const fs::path& root) {
    settle();
    const auto start = Clock::now();
    if (auto installed = live_update::install_package(root, package.manifest, package.payload, package.archive);
        !installed) {
        die("install failed: " + installed.error());
    }
    const auto elapsed = Clock::now() - start;
    fs::remove_all(root);
    return ms(elapsed);
}

// The peak resident memory, in MiB, of a process that only installs `package`.
double install_peak_mib(const Package& package, const fs::path& root) {
    const pid_t child = ::fork();
    if (child < 0) {
        die("fork failed");
    }
    if (child == 0) {
        const bool ok = live_update::install_package(root, package.manifest, package.payload, package.archive).has_value();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("the install in a child process failed");
    }
    fs::remove_all(root);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// This process's resident memory now, in MiB: what a forked child starts from.
double current_rss_mib() {
    std::ifstream statm("/proc/self/statm");
    double pages_total = 0;
    double pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kestrova-live-install-bench";
    fs::remove_all(work);
    fs::create_directories(work);

    std::printf("generating packages in %s ...\n", work.c_str());
    const Package large = make_package(work, "large", 2000, 100ULL << 20);
    const Package small = make_package(work, "small", 500, 25ULL << 20);
    const Package single = make_package(work, "single", 1, 100ULL << 20);
    std::printf("package: %zu files, %.1f MB of content, archive %.1f MB\n", large.payload.files.size(),
                static_cast<double>(large.content_bytes) / 1e6, static_cast<double>(large.payload.size) / 1e6);

    // Warm the page cache with both programs' first pass.
    time_baseline(large, work / "out");
    time_install(large, work / "live");

    std::vector<double> baseline;
    std::vector<double> digests;
    std::vector<double> unpacks;
    std::vector<double> install;
    for (int i = 0; i < rounds; ++i) {
        const BaselineTimes times = time_baseline(large, work / "out");
        digests.push_back(times.digest_ms);
        unpacks.push_back(times.unpack_ms);
        baseline.push_back(times.digest_ms + times.unpack_ms);
        install.push_back(time_install(large, work / "live"));
    }
    const double base_ms = median(baseline);
    const double install_ms = median(install);
    std::printf("\n1. install vs sha256sum + tar xzf (median of %d)\n", rounds);
    std::printf("   sha256sum           : %8.1f ms\n", median(digests));
    std::printf("   tar xzf             : %8.1f ms\n", median(unpacks));
    std::printf("   sha256sum + tar xzf : %8.1f ms\n", base_ms);
    std::printf("   install_package     : %8.1f ms\n", install_ms);
    std::printf("   ratio               : %8.2f   (target <= 1.30) %s\n", install_ms / base_ms,
                install_ms / base_ms <= 1.3 ? "ok" : "OVER");

    const double parent = current_rss_mib();
    const double small_peak = install_peak_mib(small, work / "live");
    const double large_peak = install_peak_mib(large, work / "live");
    const double single_peak = install_peak_mib(single, work / "live");
    std::printf("\n2. peak resident memory of an install (forked from a process of %.1f MiB)\n", parent);
    std::printf("   25 MB, 500 files    : %6.1f MiB\n", small_peak);
    std::printf("   100 MB, 2,000 files : %6.1f MiB\n", large_peak);
    std::printf("   100 MB, one file    : %6.1f MiB\n", single_peak);
    const double growth = std::max(large_peak, single_peak) - small_peak;
    std::printf("   growth 25 -> 100 MB : %6.1f MiB %s\n", growth, growth < 4.0 ? "ok (flat)" : "GROWS");

    fs::remove_all(work);
    return 0;
}
