#include "app/resources.h"

#include <system_error>

#include "base/process.h"

namespace app {

std::filesystem::path resource_directory(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    // The executable's path is the kernel's, free of symbolic links, so stepping up lexically
    // lands where ".." would.
    std::filesystem::path installed = folder.parent_path() / "Resources";
    std::error_code error;
    if (std::filesystem::is_directory(installed, error)) {
        return installed;
    }
    return folder / "Resources";
}

base::Result<std::filesystem::path> resolve_resource(std::string_view relative) {
    base::Result<std::filesystem::path> executable = base::current_executable_path();
    if (!executable) {
        return base::fail("could not find the program's own executable: " + executable.error());
    }
    return resource_directory(*executable) / relative;
}

}  // namespace app
