#pragma once
// Archive members no install may take, for the tests of every install that unpacks a package
// (live builds and native updates): each is put before the members of a package that would
// otherwise install, and each install must refuse it and leave its target as it was.

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tar_builder.h"

namespace support {

struct HostileMember {
    const char* label;
    std::function<void(TarBuilder&)> add;
    std::string message;  // how the refusal ends; the install may put a path before it
};

inline void PrintTo(const HostileMember& member, std::ostream* out) { *out << member.label; }

// The test name of a member of the table: its label.
inline std::string hostile_member_name(const ::testing::TestParamInfo<HostileMember>& info) {
    return info.param.label;
}

// Added before the members of a package that would otherwise install: ".." and absolute names, backslash traversal, a symbolic link and then a file through it, a
// hard link, devices, a fifo, an unknown type byte, sparse files, oversize members and names,
// and a name taken twice by two kinds of entry.
const std::vector<HostileMember>& hostile_members();

// Every entry below `folder`, links not followed: relative path -> "file:<content>", "dir" or
// "link:<target>"; empty when the folder does not exist.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& folder);

}  // namespace support
