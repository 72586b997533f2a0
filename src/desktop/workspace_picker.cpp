#include "desktop/workspace_picker.h"

#include "base/text.h"

namespace desktop {

std::optional<std::string> picker_start_folder(const std::optional<std::string>& initial_path) {
    if (!initial_path) {
        return std::nullopt;
    }
    const std::string_view trimmed = base::text::trim(*initial_path);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace desktop
