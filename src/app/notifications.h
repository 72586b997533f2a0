#pragma once
// The program's side of desktop notifications: the picture they show.

#include <optional>
#include <string>


namespace app {

// The picture the program's notifications show: the application's own icon, when it ships one.
std::optional<std::string> notification_icon();

}  // namespace app
