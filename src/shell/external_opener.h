#pragma once
// Hands an address to the desktop (its browser, its mail program) for the user. The program
// gives the shell its platform's way of doing so; the shell calls it on the main thread, for
// addresses the user chose to leave the application's pages for, and only logs a failure.

#include <functional>
#include <string>

#include "base/result.h"

namespace shell {

// What became of one hand-over: nothing, or the reason it failed.
using ExternalOpened = std::move_only_function<void(base::Status)>;

// Starts handing `address` over and returns at once, without waiting for the desktop; `done`
// (may be empty) runs once on the main thread with the outcome.
using ExternalOpener = std::function<void(const std::string& address, ExternalOpened done)>;

}  // namespace shell
