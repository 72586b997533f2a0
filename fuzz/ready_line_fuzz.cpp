// Sidecar output lines: any bytes, trimmed and read as a ready line, must give a record or
// nothing, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/ready_line.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = base::text::from_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto record = backend::read_ready_line(backend::trim_output_line(line))) {
        (void)record->is_ready();
        (void)record->published_endpoint();
    }
    return 0;
}
