/*
 * Joins the generic category's message for an error number with the number itself.
 */
#include "base/os_error.h"

#include <system_error>

namespace base {

std::string os_error_text(int error) {
    return std::error_code(error, std::generic_category()).message() + " (os error " +
           std::to_string(error) + ")";
}

}  // namespace base
