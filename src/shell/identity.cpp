/*
 * Builds the origin list afresh on each call from the shell's name constants.
 */
#include "shell/identity.h"

namespace shell {

std::vector<std::string> app_origins() {
    const std::string name(kShellName);
    return {std::string(kAppOrigin), "http://" + name + ".localhost", "https://" + name + ".localhost"};
}

}  // namespace shell
