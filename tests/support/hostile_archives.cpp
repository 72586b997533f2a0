/*
 * Supplies tests of package unpacking with a table of archive members to be refused and a way to
 * see whether a refusal left a folder alone. Each row pairs a function that appends entries to a
 * TarBuilder with the text the refusal should end in. Comparing the tree_snapshot maps taken
 * before and after an install shows what it changed.
 */
#include "support/hostile_archives.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace support {

// Built on the first call and kept until the program ends, so the reference stays valid. Some
// expected texts follow from the entry itself: type 'Z' is 90 in ASCII, hence Other(90), while
// oversize_content declares 1 << 30 bytes but carries one.
const std::vector<HostileMember>& hostile_members() {
    static const std::vector<HostileMember> members = {
        {"parent", [](TarBuilder& b) { b.file("../escaped", "x"); }, "unsafe path in package: ../escaped"},
        {"parent_inside", [](TarBuilder& b) { b.file("ui/../../escaped", "x"); },
         "unsafe path in package: ui/../../escaped"},
        {"absolute", [](TarBuilder& b) { b.file("/tmp/escaped", "x"); }, "unsafe path in package: /tmp/escaped"},
        {"backslash_traversal", [](TarBuilder& b) { b.file("ui\\..\\..\\escaped", "x"); },
         "unsafe path in package: ui/../../escaped"},
        {"symlink_then_file_through_it",
         [](TarBuilder& b) { b.symlink("through", "../../outside").file("through/owned", "owned"); },
         "unsupported entry through (Symlink)"},
        {"hard_link", [](TarBuilder& b) { b.hard_link("ui/hard", "ui/index.html"); },
         "unsupported entry ui/hard (Link)"},
        {"char_device", [](TarBuilder& b) { b.special("ui/tty", '3'); }, "unsupported entry ui/tty (Char)"},
        {"block_device", [](TarBuilder& b) { b.special("ui/disk", '4'); }, "unsupported entry ui/disk (Block)"},
        {"fifo", [](TarBuilder& b) { b.special("ui/pipe", '6'); }, "unsupported entry ui/pipe (Fifo)"},
        {"unknown_type", [](TarBuilder& b) { b.add({.name = "ui/odd", .type = 'Z', .content = "z"}); },
         "unsupported entry ui/odd (Other(90))"},
        {"gnu_sparse", [](TarBuilder& b) { b.special("ui/sparse", 'S'); }, "unsupported entry ui/sparse (GNUSparse)"},
        {"pax_sparse",
         [](TarBuilder& b) { b.pax({{"GNU.sparse.major", "1"}}).file("ui/sparse", ""); },
         "unsupported entry ui/sparse (GNUSparse)"},
        {"oversize_content",
         [](TarBuilder& b) { b.add({.name = "ui/index.html", .content = "x", .size = std::uint64_t{1} << 30}); },
         "invalid package: unexpected end of archive"},
        {"oversize_name", [](TarBuilder& b) { b.gnu_long_name(std::string((std::size_t{1} << 20) + 1, 'n')); },
         "invalid package path: a long name of 1048578 bytes is over the limit"},
        {"duplicate_file_then_folder",
         [](TarBuilder& b) { b.file("ui/index.html", "x").directory("ui/index.html/"); },
         "Not a directory (os error 20)"},
        {"duplicate_folder_then_file", [](TarBuilder& b) { b.directory("ui/app.js/").file("ui/app.js", "x"); },
         "Is a directory (os error 21)"},
    };
    return members;
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    // A missing folder would make the iterator below throw, so it gives an empty map here.
    if (!fs::exists(fs::symlink_status(folder))) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as "dir" and its target lost.
        if (entry.is_symlink()) {
            entries[relative] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[relative] = "dir";
        } else {
            // Binary mode keeps the bytes exact. An empty file becomes "file:", which still
            // differs from having no entry.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            entries[relative] = "file:" + content.str();
        }
    }
    return entries;
}

}  // namespace support
