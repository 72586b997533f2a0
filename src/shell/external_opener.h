#pragma once
// Hands an address to the desktop (its browser, its mail program) for the user. The program
// gives the shell its platform's way of doing so; the shell calls it on the main thread, for
// addresses the user chose to leave the application's pages for, and only logs a failure.

#include <functional>
#include <string>

#include "base/result.h"

namespace shell {

using ExternalOpener = std::function<base::Status(const std::string& address)>;

}  // namespace shell
