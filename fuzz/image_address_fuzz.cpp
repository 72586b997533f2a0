// The address of a picture comes from any web page: any bytes must give a file name, a verdict
// on the host and, for a data URL, its bytes or a refusal, never a crash; and a base64 payload
// is taken only in its one canonical spelling.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"
#include "browser/data_url.h"
#include "browser/image_name.h"
#include "browser/refused_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view address(reinterpret_cast<const char*>(data), size);
    (void)browser_menu::image_file_name(address);
    (void)browser::is_refused_host(address);
    const auto bytes = browser_menu::data_url_bytes(address);
    if (bytes) {
        const std::size_t comma = address.find(',');
        const std::string_view head = address.substr(0, comma);
        const std::string_view payload = address.substr(comma + 1);
        const bool base64 = head.ends_with(";base64");
        if (base64 ? base::base64::encode(*bytes) != payload : *bytes != payload) {
            std::abort();
        }
    }
    return 0;
}
