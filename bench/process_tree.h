#pragma once
// A process and every process it started, read from /proc, and what they hold in memory: the
// benchmarks measure the program together with the engine's web and network processes.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline std::map<pid_t, pid_t> parents_of_all() {
    std::map<pid_t, pid_t> parents;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name may hold spaces and parentheses: the fields resume after the last ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) {
            parents[std::stoi(name)] = parent;
        }
    }
    return parents;
}

inline std::vector<pid_t> tree_of(pid_t root) {
    const auto parents = parents_of_all();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Kilobytes of "Pss:" in the process's rollup; 0 when it has gone.
inline long pss_kb(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.starts_with("Pss:")) {
            return std::strtol(line.c_str() + 4, nullptr, 10);
        }
    }
    return 0;
}


// Megabytes of PSS summed over `root` and its descendants.
inline double tree_pss_mb(pid_t root) {
    long total = 0;
    for (const pid_t pid : tree_of(root)) {
        total += pss_kb(pid);
    }
    return static_cast<double>(total) / 1024.0;
}

}  // namespace bench
