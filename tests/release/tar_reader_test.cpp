// Reading package archives: the tar layer (names, long names, extended headers, type bytes,
// damaged headers), the gzip layer, member names, and unpacking into a staging folder that
// never lets a link lead a write outside it.

#include "release/tar_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "release/member_names.h"
#include "release/sha256.h"
#include "release/unpack.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace release {
namespace {

using support::TarBuilder;
using support::TarMember;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every entry of a raw tar stream, with the content of each.
struct ReadEntry {
    TarEntry entry;
    std::string content;
};

// Reads the stream to its end or to the first error, and in the latter case drops the entries
// already read. next answers on two levels: an outer failure is a damaged archive, an empty inner
// value is the regular end. The content has to be taken before the following call to next, which
// moves on to another member.
base::Result<std::vector<ReadEntry>> read_all(std::string_view tar) {
    MemorySource source(tar);
    TarReader reader(source);
    std::vector<ReadEntry> entries;
    for (;;) {
        auto next = reader.next();
        if (!next) {
            return base::fail(next.error());
        }
        if (!*next) {
            return entries;
        }
        ReadEntry read{**next, {}};
        auto copied = reader.read_content([&](std::string_view bytes) -> base::Status {
            read.content.append(bytes);
            return {};
        });
        if (!copied) {
            return base::fail(copied.error());
        }
        entries.push_back(std::move(read));
    }
}

// ---- what the reader makes of a member ------------------------------------------------------

struct NamingCase {
    const char* label;
    std::function<void(TarBuilder&)> build;
    std::string path;
    unsigned char type;
    std::uint64_t size;
};

void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.label; }

class TarNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(TarNaming, ReadsTheMemberAsItsHeadersDescribeIt) {
    TarBuilder builder;
    GetParam().build(builder);
    builder.file("after", "next");  // the member after must be read from the right block

    auto entries = read_all(builder.tar());
    ASSERT_TRUE(entries) << entries.error();
    // Long name members and pax headers of type x are folded into the member they describe and do
    // not count; a global header of type g does, which is why that case also gives 2.
    ASSERT_EQ(entries->size(), 2U);
    EXPECT_EQ((*entries)[0].entry.path, GetParam().path);
    EXPECT_EQ((*entries)[0].entry.type, GetParam().type);
    EXPECT_EQ((*entries)[0].entry.size, GetParam().size);
    EXPECT_EQ((*entries)[1].entry.path, "after");
    EXPECT_EQ((*entries)[1].content, "next");
}

// 3 + 150 + 11 = 164 characters, more than the 100 bytes of a header's name field, so a long name
// entry or a pax record has to carry it.
const std::string long_name = "ui/" + std::string(150, 'n') + "/index.html";

INSTANTIATE_TEST_SUITE_P(
    Members, TarNaming,
    ::testing::Values(
        NamingCase{"plain", [](TarBuilder& b) { b.file("ui/index.html", "<html>"); }, "ui/index.html", '0', 6},
        NamingCase{"ustar_prefix",
                   [](TarBuilder& b) { b.add({.name = "index.html", .content = "x", .prefix = "deep/ui"}); },
                   "deep/ui/index.html", '0', 1},
        NamingCase{"gnu_header_has_no_prefix",
                   [](TarBuilder& b) {
                       // A GNU header uses the bytes of the ustar prefix for other fields, so they
                       // must not be put in front of the name.
                       b.add({.name = "a", .content = "x", .prefix = "ignored", .magic = TarMember::Magic::gnu});
                   },
                   "a", '0', 1},
        NamingCase{"v7_header", [](TarBuilder& b) { b.add({.name = "old", .type = '\0', .magic = TarMember::Magic::v7}); },
                   "old", '\0', 0},
        NamingCase{"gnu_long_name",
                   [](TarBuilder& b) { b.gnu_long_name(long_name).file("truncated-name", "abc"); }, long_name, '0', 3},
        NamingCase{"pax_path", [](TarBuilder& b) { b.pax({{"path", long_name}}).file("short", "abc"); }, long_name,
                   '0', 3},
        NamingCase{"pax_path_wins_over_gnu_long_name",
                   [](TarBuilder& b) { b.gnu_long_name("from-gnu").pax({{"path", "from-pax"}}).file("x", ""); },
                   "from-pax", '0', 0},
        NamingCase{"pax_size_wins_over_header_size",
                   [](TarBuilder& b) {
                       // The content is 700 bytes and fills two blocks of 512, while the header
                       // claims 3 bytes, which fill one. A reader that followed the header would
                       // take the second block of content for the header of the member after.
                       b.pax({{"size", "700"}, {"mtime", "1.5"}}).add({.name = "big", .content = std::string(700, 'b'),
                                                                      .size = 3});
                   },
                   "big", '0', 700},
        NamingCase{"global_pax_header_is_an_entry", [](TarBuilder& b) { b.pax({{"comment", "hi"}}, 'g'); },
                   "PaxHeaders/member", 'g',
                   support::pax_record("comment", "hi").size()},
        NamingCase{"symlink_keeps_its_type", [](TarBuilder& b) { b.symlink("link", "/etc"); }, "link", '2', 0},
        NamingCase{"unknown_type_keeps_its_byte", [](TarBuilder& b) { b.special("odd", 0xff); }, "odd", 0xff, 0},
        NamingCase{"sparse_keeps_its_type", [](TarBuilder& b) { b.special("holes", 'S'); }, "holes", 'S', 0}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(TarReader, HeaderOfAHugeSizeIsReadInBase256) {
    // Even 12 octal digits, the whole size field, reach only 2^36 - 1, so this size is the first
    // that has to be stored in binary.
    const std::string tar = TarBuilder().add({.name = "huge", .size = std::uint64_t{1} << 36}).tar();
    MemorySource source(tar);
    TarReader reader(source);
    auto entry = reader.next();
    ASSERT_TRUE(entry && *entry) << (entry ? "end" : entry.error());
    EXPECT_EQ((*entry)->size, std::uint64_t{1} << 36);
    // The content is not there: the next read says so instead of inventing it.
    auto next = reader.next();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), "invalid package: unexpected end of archive");
}

TEST(TarReader, GnuSparseKeysInAPaxHeaderMarkTheEntry) {
    auto entries = read_all(TarBuilder().pax({{"GNU.sparse.major", "1"}}).file("a", "x").tar());
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_TRUE((*entries)[0].entry.pax_sparse);
}

TEST(TarReader, EndsAtTheFirstZeroBlockAndIgnoresWhatFollows) {
    // The format closes an archive with two zero blocks; here a single one is followed by a valid
    // member, and that member must not appear.
    const std::string tar = TarBuilder().file("a", "1").raw(std::string(512, '\0')).file("b", "2").tar();
    auto entries = read_all(tar);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1U);
    EXPECT_EQ((*entries)[0].content, "1");
}

TEST(TarReader, AStreamThatEndsBetweenMembersEndsTheArchive) {
    // With no zero blocks the data stops exactly at a block boundary, which counts as a regular
    // end; the cut_inside_a_header case below stops 300 bytes into a block and is an error.
    auto entries = read_all(TarBuilder().file("a", "1").tar(/*end_marker=*/false));
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), 1U);
}

TEST(TarReader, ContentLeftUnreadIsSkipped) {
    // 70000 bytes take 137 blocks, or 70144 bytes with the padding. Neither is read here, so the
    // second call to next has to pass over all of it to find b.
    const std::string tar = TarBuilder().file("a", std::string(70000, 'a')).file("b", "2").tar();
    MemorySource source(tar);
    TarReader reader(source);
    ASSERT_TRUE(reader.next().value());
    auto second = reader.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->path, "b");
}

// ---- damaged archives -----------------------------------------------------------------------

struct FaultCase {
    const char* label;
    std::string tar;
    std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.label; }

class TarFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TarFaults, AreReportedWithTheReadersSentence) {
    auto entries = read_all(GetParam().tar);
    ASSERT_FALSE(entries) << "read " << entries->size() << " entries";
    EXPECT_EQ(entries.error(), GetParam().message);
}

// Puts content into an extended header byte for byte, so a row can write a record with a wrong
// length or a missing part. The member a follows so that the header has something to describe.
std::string pax_member(std::string content) {
    return TarBuilder().add({.name = "pax", .type = 'x', .content = std::move(content)}).file("a", "").tar();
}

// A pax record starts with its own length in decimal, counting the digits, the blank and the
// newline: "9 path=a" and its newline make 9. The rows for a missing equals sign and a missing
// newline also have 9 bytes, so only the missing part is wrong. The two rows over a limit declare
// 2 << 20 = 2097152 bytes and supply none; they expect the limit's error and not the one for a
// short archive, so the size must be refused before the content is read.
INSTANTIATE_TEST_SUITE_P(
    Damaged, TarFaults,
    ::testing::Values(
        FaultCase{"bad_checksum", TarBuilder().add({.name = "a", .bad_checksum = true}).tar(),
                  "invalid package: tar header checksum does not match"},
        FaultCase{"garbage_block", std::string(512, 'z'), "invalid package: tar header checksum does not match"},
        FaultCase{"cut_inside_a_header", TarBuilder().file("a", "1").tar().substr(0, 300),
                  "invalid package: unexpected end of archive"},
        FaultCase{"cut_inside_content", TarBuilder().file("a", std::string(2000, 'x')).tar().substr(0, 1024),
                  "invalid package: unexpected end of archive"},
        FaultCase{"long_name_over_the_limit",
                  TarBuilder().add({.name = "././@LongLink", .type = 'L', .size = std::uint64_t{2} << 20}).tar(),
                  "invalid package path: a long name of 2097152 bytes is over the limit"},
        FaultCase{"pax_header_over_the_limit",
                  TarBuilder().add({.name = "pax", .type = 'x', .size = std::uint64_t{2} << 20}).tar(),
                  "invalid package: an extended header of 2097152 bytes is over the limit"},
        FaultCase{"two_long_names", TarBuilder().gnu_long_name("a").gnu_long_name("b").file("c", "").tar(),
                  "invalid package: two long name entries describe the same member"},
        FaultCase{"two_pax_headers", TarBuilder().pax({{"path", "a"}}).pax({{"path", "b"}}).file("c", "").tar(),
                  "invalid package: two extended headers describe the same member"},
        FaultCase{"pax_length_too_long", pax_member("99 path=a\n"), "invalid package: malformed pax extended header"},
        FaultCase{"pax_length_not_a_number", pax_member("x path=a\n"),
                  "invalid package: malformed pax extended header"},
        FaultCase{"pax_record_without_equals", pax_member("9 pathaa\n"),
                  "invalid package: malformed pax extended header"},
        FaultCase{"pax_record_without_newline", pax_member("9 path=ab"),
                  "invalid package: malformed pax extended header"},
        FaultCase{"pax_size_not_a_number", pax_member(support::pax_record("size", "12k")),
                  "invalid package: malformed pax extended header"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(TarReader, RefusesAnInvalidSizeField) {
    std::string tar = TarBuilder().file("a", "").tar();
    tar.replace(124, 12, "12345678901z");  // not octal; the checksum is fixed below
    // The checksum is the sum of the 512 header bytes with its own 8 bytes counted as blanks, so
    // they are blanked before adding. Leaving the old sum would bring the checksum error instead
    // of the one tested here.
    std::memset(tar.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += static_cast<unsigned char>(tar[i]);
    }
    // Six octal digits are enough: 512 * 255 = 130560 is below 8^6 = 262144. A zero byte goes
    // after them at offset 154 and the last blank stays at 155.
    const std::string checksum = fmt::format("{:06o}", sum);
    tar.replace(148, 6, checksum);
    tar[154] = '\0';
    auto entries = read_all(tar);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), "invalid package: tar header has an invalid size");
}

// ---- the gzip layer -------------------------------------------------------------------------

std::string drain(ByteSource& source) {
    std::string out;
    char buffer[1000];
    for (;;) {
        auto got = source.read(buffer, sizeof buffer);
        if (!got) {
            ADD_FAILURE() << got.error();
            return out;
        }
        if (*got == 0) {
            return out;
        }
        out.append(buffer, *got);
    }
}

TEST(GzipSource, DecodesWhatItWasGiven) {
    // Stored blocks hold at most 65535 bytes, so 200000 bytes need at least four: three full ones,
    // 196605 bytes, and one of 3395.
    const std::string data(200000, 'q');  // several stored blocks
    const std::string gz = support::gzip_stored(data);
    auto source = GzipSource::from_memory(gz);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(drain(**source), data);
}

TEST(GzipSource, RefusesWhatIsNotExactlyOneGzipLayer) {
    const std::string tar = TarBuilder().file("a", "1").tar();
    for (const std::string& input : {std::string(), tar, std::string("\x1f\x8b"), support::gzip_stored(support::gzip_stored(tar))}) {
        auto source = GzipSource::from_memory(input);
        EXPECT_FALSE(source) << "accepted " << input.size() << " bytes";
    }
    auto plain = GzipSource::from_memory(tar);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "not in gzip format");
}

// The first error met opening a gzip stream and reading it to its end: the decoder reads
// ahead when it opens, so damage may show at either point.
std::optional<std::string> first_gzip_error(std::string_view gz) {
    auto source = GzipSource::from_memory(gz);
    if (!source) {
        return source.error();
    }
    char buffer[8192];
    for (;;) {
        auto got = (*source)->read(buffer, sizeof buffer);
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            return std::nullopt;
        }
    }
}

TEST(GzipSource, ReportsDamageWhereverItIs) {
    const std::string data(200000, 'a');
    const std::string gz = support::gzip_stored(data);
    ASSERT_EQ(first_gzip_error(gz), std::nullopt);
    // The length of a stored block no longer matches its complement: in the first block, and
    // in the third, well past what the decoder reads ahead.
    for (const std::size_t at : {std::size_t{11}, std::size_t{10 + 2 * (5 + 65535) + 1}}) {
        // The gzip header takes 10 bytes and each stored block starts with 5: a flag byte, the
        // length and its complement. Offset 11 is therefore the low length byte of the first
        // block, and 10 + 2 * 65540 + 1 = 131091 the same byte of the third. XOR with 0x55 is sure
        // to change it.
        std::string damaged = gz;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        EXPECT_EQ(first_gzip_error(damaged), "gzip decompression failed") << at;
    }
    EXPECT_EQ(first_gzip_error(gz.substr(0, gz.size() / 2)), "truncated gzip input");
}

TEST(GzipSource, ReadsAFileFromItsOffsetAndNoFurtherThanTheLength) {
    const support::TempDir dir;
    const std::string first = support::gzip_stored("first");
    const std::string second = support::gzip_stored("second");
    const auto path = dir.write("archive", "skip" + first + second);
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);

    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    auto just_first = GzipSource::from_file(fd.get(), first.size());
    ASSERT_TRUE(just_first) << just_first.error();
    EXPECT_EQ(drain(**just_first), "first");

    // Reading moved the descriptor's offset, so it is set back to 4, past the word skip, before
    // the second source is made.
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    // Two gzip streams one after the other decode as one joined content. That is different from a
    // stream inside a stream, which RefusesWhatIsNotExactlyOneGzipLayer expects to be refused.
    auto both = GzipSource::from_file(fd.get(), first.size() + second.size());
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(drain(**both), "firstsecond");
}

// ---- names ----------------------------------------------------------------------------------

TEST(PackageMemberName, NormalisesAsTheInstallerNamesFiles) {
    // Backslashes turn into slashes, leading ./ pieces and trailing slashes go, and invalid UTF-8
    // becomes U+FFFD, here the bytes EF BF BD. Inner ./ pieces stay, and so do ../x and /abs: this
    // only rewrites a name and does not decide whether it may be used.
    const std::pair<std::string, std::string> cases[] = {
        {"ui/index.html", "ui/index.html"},
        {"./ui/index.html", "ui/index.html"},
        {"././ui/a", "ui/a"},
        {"ui\\index.html", "ui/index.html"},
        {".\\ui\\a", "ui/a"},
        {"ui/", "ui"},
        {"ui///", "ui"},
        {"./", ""},
        {".", "."},
        {"a/./b", "a/./b"},
        {"../x", "../x"},
        {"/abs", "/abs"},
        {std::string("bad\xff", 4), "bad\xef\xbf\xbd"},
    };
    for (const auto& [raw, name] : cases) {
        EXPECT_EQ(package_member_name(raw), name) << raw;
    }
}

TEST(CanonicalMemberPath, FoldsCurrentFolderPieces) {
    // Unlike package_member_name, this also folds "." pieces in the middle and at the end, so that
    // two spellings of one file give the same path.
    EXPECT_EQ(canonical_member_path("ui/./a"), "ui/a");
    EXPECT_EQ(canonical_member_path("ui/././a/."), "ui/a");
    EXPECT_EQ(canonical_member_path("ui/a"), "ui/a");
}

TEST(TarTypeName, NamesEveryKindAndCarriesTheValueOfOthers) {
    // Types without a name are shown by their decimal byte value, Z being 90. The table holds
    // unsigned char so that 0xff comes out as 255 and not as a negative number.
    const std::pair<unsigned char, const char*> cases[] = {
        {'1', "Link"},        {'2', "Symlink"},       {'3', "Char"},        {'4', "Block"},
        {'6', "Fifo"},        {'L', "GNULongName"},   {'K', "GNULongLink"}, {'S', "GNUSparse"},
        {'Z', "Other(90)"},   {0xff, "Other(255)"},   {'V', "Other(86)"},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(tar_type_name(type), name) << static_cast<int>(type);
    }
}

// ---- unpacking ------------------------------------------------------------------------------

class Unpack : public ::testing::Test {
protected:
    // dir_ is declared before the other members, so it exists when staging_ is built from it, and
    // the descriptor is closed before dir_ is destroyed.
    Unpack() : staging_(dir_ / "staging") {
        std::filesystem::create_directory(staging_);
        staging_fd_ = base::UniqueFd(::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // Feeds a bare tar, with no gzip layer, to unpack_tree. Only the keys of listed matter: a file
    // whose name is not among them is refused, and the values are not looked at.
    base::Result<UnpackedDigests> unpack(const std::string& tar, const std::map<std::string, std::string>& listed) {
        MemorySource source(tar);
        const UnpackRules rules{
            .admit_file = [&](const std::string& name) -> base::Status {
                return listed.contains(name) ? base::Status{} : base::fail("unexpected file in package: " + name);
            },
            .digests = Digests::take,
        };
        return unpack_tree(source, staging_fd_.get(), rules);
    }

    std::string read(const std::string& relative) const { return dir_.read(std::filesystem::path("staging") / relative); }

    support::TempDir dir_;
    std::filesystem::path staging_;
    base::UniqueFd staging_fd_;
};

std::map<std::string, std::string> listing(std::initializer_list<std::string> paths) {
    std::map<std::string, std::string> listed;
    for (const auto& path : paths) {
        listed.emplace(path, std::string(64, '0'));
    }
    return listed;
}

TEST_F(Unpack, WritesFilesAndFoldersAndHashesWhatItWrote) {
    const std::string tar = TarBuilder()
                                .directory("ui/")
                                .directory("empty/nested/")
                                .file("./ui/index.html", "<html>", 0700)
                                .file("bin\\sidecar", "#!")
                                .tar();
    // The listing uses the names as package_member_name gives them: ./ui/index.html and
    // bin\sidecar are found as ui/index.html and bin/sidecar. Folders are not listed and are made
    // all the same, and bin has no member of its own, so it is made for its file.
    auto digests = unpack(tar, listing({"ui/index.html", "bin/sidecar"}));
    ASSERT_TRUE(digests) << digests.error();

    EXPECT_EQ(read("ui/index.html"), "<html>");
    EXPECT_EQ(read("bin/sidecar"), "#!");
    EXPECT_TRUE(std::filesystem::is_directory(staging_ / "empty/nested"));
    const UnpackedDigests expected{{"bin/sidecar", sha256_hex("#!")}, {"ui/index.html", sha256_hex("<html>")}};
    EXPECT_EQ(*digests, expected);

    // The archive's modes are not applied: a new file's mode is the process's default.
    struct stat info {};
    ASSERT_EQ(::stat((staging_ / "ui/index.html").c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, this expects 0666 & ~022 = 0644, although the archive says
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

TEST_F(Unpack, ALaterMemberOfTheSameFileReplacesTheEarlierOne) {
    // The second content is shorter: written over the first without truncation it would leave
    // "second longer".
    const std::string tar = TarBuilder().file("ui/a", "first, longer").file("ui/./a", "second").tar();
    // Both spellings are listed because package_member_name keeps the inner ./ piece, so the name
    // check sees them as two.
    auto digests = unpack(tar, listing({"ui/a", "ui/./a"}));
    ASSERT_TRUE(digests) << digests.error();
    EXPECT_EQ(read("ui/a"), "second");
    // Both spellings are one file, with one digest: that of the final content.
    EXPECT_EQ(*digests, (UnpackedDigests{{"ui/a", sha256_hex("second")}}));
}

TEST_F(Unpack, NeverWritesThroughALinkInTheStagingFolder) {
    // Links planted in the staging folder by someone else: one where a folder is needed, one
    // where a file goes.
    const auto outside = dir_ / "outside";
    std::filesystem::create_directory(outside);
    dir_.write("outside/victim", "untouched");
    std::filesystem::create_directory_symlink(outside, staging_ / "ui");
    std::filesystem::create_symlink(outside / "victim", staging_ / "victim");

    // Here ui is a link to a real folder that holds a victim file, so following it would overwrite
    // that file; the member must fail instead.
    auto through_folder = unpack(TarBuilder().file("ui/victim", "owned").tar(), listing({"ui/victim"}));
    ASSERT_FALSE(through_folder);
    EXPECT_THAT(through_folder.error(), HasSubstr("os error"));

    auto over_file = unpack(TarBuilder().file("victim", "owned").tar(), listing({"victim"}));
    ASSERT_TRUE(over_file) << over_file.error();
    EXPECT_FALSE(std::filesystem::is_symlink(staging_ / "victim"));  // the link itself was replaced
    EXPECT_EQ(read("victim"), "owned");
    EXPECT_EQ(dir_.read("outside/victim"), "untouched");
}

TEST_F(Unpack, AFileWhereAFolderIsNeededFailsWithTheSystemsText) {
    // a is written first as a plain file, so a/b needs a folder where that file stands. Both names
    // are listed, which keeps the name check from refusing the second member first.
    auto digests = unpack(TarBuilder().file("a", "1").file("a/b", "2").tar(), listing({"a", "a/b"}));
    ASSERT_FALSE(digests);
    EXPECT_EQ(digests.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace release
