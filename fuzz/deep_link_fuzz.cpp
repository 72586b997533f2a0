// Deep links come from any program that can open a URL: any bytes must give an action or
// nothing, never a crash, and an action must always be writable for the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto rest = app::strip_app_scheme(url);
    const auto action = app::desktop_action_from_url(url);
    if (action) {
        if (!rest) {
            std::abort();  // an action from a URL of some other scheme
        }
        (void)app::to_json(*action).dump();
    }
    return 0;
}
