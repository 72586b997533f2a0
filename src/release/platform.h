#pragma once
// The name of the platform this program was built for, as release feeds name their packages:
// operating system and processor joined by '-', e.g. "linux-x86_64".

#include <string_view>

namespace release {

std::string_view this_platform();

}  // namespace release
