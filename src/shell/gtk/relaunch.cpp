/*
 * Restarts the program inside its own process. The argument list is rebuilt from
 * /proc/self/cmdline and filtered, open descriptors are marked close-on-exec, and execv then
 * replaces the image. A successful execv does not return, so each line after one runs only because
 * it failed.
 */
#include "shell/gtk/relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/process.h"

namespace shell::gtk {

namespace {

// Used when close_range fails. F_GETFD returns -1 for a number that is not open, which is then
// skipped; for the others the flag is added to those already set.
void mark_one_by_one() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        // No /proc: every possible descriptor, up to the limit.
        const long limit = sysconf(_SC_OPEN_MAX);
        // sysconf answers -1 when it has no definite limit, and 1024 stands in for it then.
        for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
            const int flags = fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0) {
                fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
            }
        }
        return;
    }
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Passes over "." and "..", which do not parse as numbers, the standard streams, and the
        // descriptor this listing is read through, which closedir closes anyway.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) {
            continue;
        }
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) {
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    closedir(dir);
}

// The process's own argument vector, as the kernel keeps it.
std::vector<std::string> own_arguments() {
    std::string raw;
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            raw.append(chunk, static_cast<std::size_t>(got));
        }
        close(fd);
    }
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        // Each argument ends in a NUL, so "app\0-x\0\0" gives "app", "-x" and an empty argument,
        // which is kept. A last piece without its NUL runs to the end of the text.
        const auto stop = end == std::string::npos ? raw.size() : end;
        arguments.push_back(raw.substr(start, stop - start));
        start = stop + 1;
    }
    return arguments;
}

// The program name, then the arguments `keep` accepts.
std::vector<std::string> relaunch_arguments(std::vector<std::string> command_line,
                                            const std::function<bool(std::string_view)>& keep) {
    // The check for an empty command line also protects the front() call below.
    if (!keep || command_line.empty()) {
        return command_line;
    }
    std::vector<std::string> kept;
    kept.push_back(std::move(command_line.front()));
    for (auto argument = command_line.begin() + 1; argument != command_line.end(); ++argument) {
        if (keep(*argument)) {
            kept.push_back(std::move(*argument));
        }
    }
    return kept;
}

}  // namespace

void mark_descriptors_close_on_exec() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        mark_one_by_one();
    }
}

base::Status relaunch_process(const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> arguments = relaunch_arguments(own_arguments(), keep);
    if (arguments.empty()) {
        return base::fail("could not restart the application: its command line cannot be read");
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which must stay alive and unchanged until
    // execv. The closing null pointer is how execv finds the end of the list.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    mark_descriptors_close_on_exec();
    // The path the program was started from, not the running image: after an update installed
    // in place, the path holds the new version while /proc/self/exe names the removed old file.
    if (const auto executable = base::current_executable_path()) {
        execv(executable->c_str(), argv.data());
    }
    // Reached when the start path is unknown or could not be executed.
    execv("/proc/self/exe", argv.data());
    return base::fail(std::string("could not restart the application: ") + std::strerror(errno));
}

}  // namespace shell::gtk
