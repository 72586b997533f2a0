// Installing live-build packages: a good package becomes the pending build; every hostile or
// damaged package is refused with its own message and leaves the live root exactly as it was
// (state file, existing builds, no staging folder); archives made by GNU tar install.

#include "live/package_install.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "release/sha256.h"
#include "support/hostile_archives.h"
#include "support/minisign_signer.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;
using support::TarBuilder;
using support::TarMember;

using Contents = std::map<std::string, std::string>;

// Serves both as the files put into the archives and as the source of the signed digests, so a
// package made from it agrees with its payload unless a test changes one side.
const Contents build_contents = {
    {"bin/sidecar", "#!/bin/sh\necho sidecar\n"},
    {"ui/index.html", "<!doctype html><title>live</title>\n"},
    {"ui/app.js", "console.log('live');\n"},
};

// The members of a well-formed package for build_contents.
TarBuilder good_members() {
    TarBuilder builder;
    // The folders come before the files inside them, and every name starts with "./", the form tar
    // gives when it packs ".".
    builder.directory("./").directory("./bin/").directory("./ui/");
    for (const auto& [path, bytes] : build_contents) {
        builder.file("./" + path, bytes);
    }
    return builder;
}

// Maps each relative path to its kind and content, such as "ui" to "dir" and "ui/index.html" to
// "file:b1". Comparing two snapshots therefore catches changed bytes as well as added or removed
// entries.
std::map<std::string, std::string> snapshot(const fs::path& folder) { return support::tree_snapshot(folder); }

mode_t permission_bits(const fs::path& path) {
    // Zeroed so that a failed stat gives 0 and not stray bits. The check is EXPECT because ASSERT
    // cannot be used in a function that returns a value. The mask 07777 drops the file type and
    // keeps the permission, set-id and sticky bits.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PackageInstall : public ::testing::Test {
protected:
    PackageInstall() {
        // A live root in use: b1 runs and is confirmed, an older directory of b2 is there.
        LiveState state;
        state.current = "b1";
        state.confirmed = {"b1"};
        state.bad = {"b0"};
        // Lower than the sequence 7 that `package` uses by default, so an ordinary install has to
        // raise it.
        state.max_seq = 5;
        EXPECT_TRUE(state.save(root_));
        dir_.write("live/b1/ui/index.html", "b1");
        dir_.write("live/b2/ui/index.html", "old b2");
        // A file that the new b2 does not contain. It tells a replaced folder from one that was
        // merely written over.
        dir_.write("live/b2/stale.txt", "from the old b2");
    }

    // Writes the archive and returns the signed payload describing it, with the digests of
    // `contents`.
    LivePayload package(const std::string& archive_bytes, const Contents& contents = build_contents,
                        std::string build = "b2", std::uint64_t seq = 7) {
        // Size and package digest are taken from the very bytes written here, so they match unless
        // a test alters the payload afterwards. The file digests come from `contents` and not from
        // the archive, which lets a test list files the archive lacks or the reverse. The download
        // lies beside the live root, so writing it does not show up in a snapshot of the root.
        dir_.write("b2.download", archive_bytes);
        LivePayload payload = support::sample_live_payload(std::move(build), seq);
        support::set_file_digests(payload, contents);
        payload.sha256 = release::sha256_hex(archive_bytes);
        payload.size = archive_bytes.size();
        return payload;
    }

    base::Status install(const LivePayload& payload, std::optional<std::string_view> active = std::nullopt) {
        // Signs the payload as it stands now, including any change a test made after `package`,
        // and keeps the manifest for comparison with the stored copy. The payload goes straight to
        // `install_package` without `verify_manifest`, so the refusals seen here are the
        // installer's own. `active` names the running build; nullopt means none is given.
        manifest_ = support::sign_live_manifest(key_, payload);
        return install_package(root_, manifest_, payload, archive_, active);
    }

    // Must stay ahead of `root_` and `archive_`: members are initialized in declaration order, and
    // both paths are built from this folder.
    support::TempDir dir_;
    fs::path root_ = dir_ / "live";
    fs::path archive_ = dir_ / "b2.download";
    support::MinisignKeyPair key_ = support::MinisignKeyPair::from_seed(3);
    SignedManifest manifest_;
};

// ---- a good package -------------------------------------------------------------------------

TEST_F(PackageInstall, InstallsTheBuildAndRecordsItAsPending) {
    // The sidecar comes last, without execute rights.
    TarBuilder members = good_members();
    // A second member for the same file, this time without the "./" prefix. It unpacks over the
    // first one, so the 0755 expected below cannot come from the archive's mode.
    members.add({.name = "bin/sidecar", .content = build_contents.at("bin/sidecar"), .mode = 0600});
    const LivePayload payload = package(members.tar_gz());
    auto installed = install(payload);
    ASSERT_TRUE(installed) << installed.error();

    const fs::path build = root_ / "b2";
    for (const auto& [path, bytes] : build_contents) {
        EXPECT_EQ(dir_.read("live/b2/" + path), bytes) << path;
    }
    EXPECT_FALSE(fs::exists(build / "stale.txt")) << "the old directory is replaced whole";
    EXPECT_FALSE(fs::exists(staging_folder(root_, "b2")));

    // The stored manifest is the one received, byte for byte, and still verifies.
    const std::string stored = dir_.read("live/b2/manifest.json");
    EXPECT_EQ(stored, signed_manifest_file_text(manifest_));
    auto reread = parse_signed_manifest(stored);
    ASSERT_TRUE(reread) << reread.error();
    auto verified = verify_manifest(*reread, key_.public_key_base64());
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, payload);

    // The sidecar is executable whatever the archive said; other files get the default mode.
    EXPECT_EQ(permission_bits(build / "bin/sidecar"), 0755);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(permission_bits(build / "ui/app.js"), 0666 & ~mask);

    // Read back from disk. The install sets `pending` and raises `max_seq` from 5 to 7; the
    // running, confirmed and bad builds keep their entries, and `trying` stays empty because
    // installing does not start a trial.
    const LiveState state = LiveState::load(root_);
    EXPECT_EQ(state.pending, "b2");
    EXPECT_EQ(state.max_seq, 7U);
    EXPECT_EQ(state.current, "b1");
    EXPECT_EQ(state.trying, std::nullopt);
    EXPECT_EQ(state.confirmed, std::vector<std::string>{"b1"});
    EXPECT_EQ(state.bad, std::vector<std::string>{"b0"});
    EXPECT_EQ(snapshot(root_ / "b1"), (std::map<std::string, std::string>{{"ui", "dir"}, {"ui/index.html", "file:b1"}}));
}

TEST_F(PackageInstall, NeverLowersTheHighestSequence) {
    LiveState state = LiveState::load(root_);
    // Well above the package's 7. The install still succeeds, and the stored value stays the
    // larger of the two.
    state.max_seq = 40;
    ASSERT_TRUE(state.save(root_));
    ASSERT_TRUE(install(package(good_members().tar_gz())));
    EXPECT_EQ(LiveState::load(root_).max_seq, 40U);
}

TEST_F(PackageInstall, AcceptsEveryWayOfNamingAMember) {
    // Neither name fits a plain header, whose name field holds 100 bytes: even the last path
    // component is longer, 123 and 204 characters. So one has to travel in a pax record and the
    // other in a GNU long-name member.
    const std::string deep = "ui/" + std::string(120, 'd') + "/" + std::string(120, 'e') + ".js";
    const std::string deeper = "ui/" + std::string(200, 'f') + ".css";
    Contents contents = build_contents;
    contents[deep] = "deep";
    contents[deeper] = "deeper";
    // The order of calls matters: a pax path or a GNU long name applies to the member that follows
    // and replaces its short name. Repeated "./" is dropped and backslashes count as slashes. The
    // global header carries only a comment and names no file. Type '7' and the old NUL type are
    // unpacked as regular files.
    const std::string archive = TarBuilder()
                                    .directory(".")
                                    .directory("./")
                                    .directory("ui/")
                                    .file("./././ui/index.html", contents.at("ui/index.html"))
                                    .file("ui\\app.js", contents.at("ui/app.js"))
                                    .file("bin/sidecar", contents.at("bin/sidecar"))
                                    .pax({{"path", deep}})
                                    .file("pax-short-name", "deep")
                                    .gnu_long_name(deeper)
                                    .file("gnu-short-name", "deeper")
                                    .pax({{"comment", "global"}}, 'g')
                                    .add({.name = "ui/contiguous.txt", .type = '7', .content = "c"})
                                    .add({.name = "ui/old-style.txt", .type = '\0', .content = "o",
                                          .magic = TarMember::Magic::v7})
                                    .tar_gz();
    // Added only now because the archive above spells out these two contents itself; they are
    // needed for the signed list and the final comparison.
    contents["ui/contiguous.txt"] = "c";
    contents["ui/old-style.txt"] = "o";
    auto installed = install(package(archive, contents));
    ASSERT_TRUE(installed) << installed.error();
    for (const auto& [path, bytes] : contents) {
        EXPECT_EQ(dir_.read("live/b2/" + path), bytes) << path;
    }
}

TEST_F(PackageInstall, TheLastOfTwoMembersWithOneNameIsTheOneChecked) {
    TarBuilder builder = good_members();
    // Together with the good member already in the builder, ui/app.js now occurs three times. The
    // middle version matches no signed digest, so the install succeeds only because digests are
    // compared after unpacking, against what is finally on disk.
    builder.file("ui/app.js", "an earlier, wrong version").file("ui/./app.js", build_contents.at("ui/app.js"));
    // Listed under two spellings of one file: both are checked against the final content.
    Contents contents = build_contents;
    contents["ui/./app.js"] = build_contents.at("ui/app.js");
    auto installed = install(package(builder.tar_gz(), contents));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(dir_.read("live/b2/ui/app.js"), build_contents.at("ui/app.js"));
}

TEST_F(PackageInstall, RemovesALeftoverStagingFolderWithoutFollowingItsLinks) {
    dir_.write("elsewhere/keep", "keep");
    dir_.write("live/b2.tmp/partial", "half");
    // The link sits inside the leftover staging folder and points to a folder outside the live
    // root. Removal has to delete the link itself; going through it would delete `keep`.
    fs::create_directory_symlink(dir_ / "elsewhere", root_ / "b2.tmp/link");
    ASSERT_TRUE(install(package(good_members().tar_gz())));
    EXPECT_FALSE(fs::exists(staging_folder(root_, "b2")));
    EXPECT_EQ(dir_.read("elsewhere/keep"), "keep");
}

TEST_F(PackageInstall, AFailedStateSaveKeepsTheInstalledBuild) {
    fs::remove(root_ / "state.json");
    // A file cannot be renamed over a directory, so the state cannot be saved while the rest of
    // the install still works.
    fs::create_directory(root_ / "state.json");  // the rename over it must fail
    auto installed = install(package(good_members().tar_gz()));
    ASSERT_FALSE(installed);
    // Saving an empty state against the same obstacle yields the expected text, so the test does
    // not spell out the system's message. The state is saved after the build is in place, and a
    // failure there does not undo the build.
    EXPECT_EQ(installed.error(), LiveState{}.save(root_).error()) << "the save's own message";
    EXPECT_EQ(dir_.read("live/b2/ui/app.js"), build_contents.at("ui/app.js"));
    EXPECT_FALSE(fs::exists(staging_folder(root_, "b2")));
}

TEST_F(PackageInstall, CreatesAMissingLiveRoot) {
    // None of these folders exist yet, so the install has to create the whole chain. The helpers
    // read `root_` at each call and follow the change.
    root_ = dir_ / "fresh/runtime/live";
    ASSERT_TRUE(install(package(good_members().tar_gz())));
    EXPECT_EQ(LiveState::load(root_).pending, "b2");
}

// ---- packages that are refused --------------------------------------------------------------

struct RefusedCase {
    const char* label;
    // A function, so the archive is built when its case runs and not when the table is set up.
    std::function<std::string()> archive;             // the package file's bytes
    std::string message;                               // "{staging}" stands for the staging folder
    std::function<void(LivePayload&)> adjust = {};     // applied to the payload after it was made
    Contents contents = build_contents;                // what the payload lists
};

std::string with(const std::function<void(TarBuilder&)>& add) {
    // The addition comes after a complete good package, so the case is refused for that addition
    // and not for a missing file. The good members may already be unpacked by then, which makes
    // the untouched live root a test of the cleanup too.
    TarBuilder builder = good_members();
    add(builder);
    return builder.tar_gz();
}

// GoogleTest finds this overload by name and prints the label; otherwise it would dump the raw
// bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.label; }

class RefusedPackage : public PackageInstall, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, IsRefusedAndLeavesTheLiveRootAsItWas) {
    // Creates the folder that the link case points to, so a write through the link would have a
    // real place to land and would show in the second snapshot.
    dir_.write("outside/.keep", "");
    const auto before = snapshot(root_);
    const auto outside_before = snapshot(dir_ / "outside");

    // The order matters: `package` computes matching digests, `adjust` then spoils the payload,
    // and `install` signs the result. The fault is therefore covered by a good signature.
    LivePayload payload = package(GetParam().archive(), GetParam().contents);
    if (GetParam().adjust) {
        GetParam().adjust(payload);
    }
    auto installed = install(payload);

    ASSERT_FALSE(installed) << "installed";
    std::string expected = GetParam().message;
    // The staging path lies in a temporary folder and is known only at run time, so the table
    // holds a marker; 9 is its length.
    if (const auto at = expected.find("{staging}"); at != std::string::npos) {
        expected.replace(at, 9, staging_folder(root_, "b2").string());
    }
    EXPECT_EQ(installed.error(), expected);
    EXPECT_EQ(snapshot(root_), before) << "state file, builds and staging must be untouched";
    EXPECT_EQ(snapshot(dir_ / "outside"), outside_before);
}

// Relative to where the link would be unpacked, the staging folder b2.tmp in the live root: the
// first ".." leads to the live root, the second to the temporary folder that holds `outside`.
const std::string outside_link_target = "../../outside";

// Messages show the name after clean-up: "..\x" is reported as "../x", and ".//etc/x" as "/etc/x"
// because the leading "./" goes before the check. The NUL case gives explicit lengths, 13 for the
// path and 24 + 13 = 37 for the message, as a plain literal would end at the NUL. In Other(90), 90
// is the code of 'Z'. The oversize long name claims 8 << 20 = 8388608 bytes.
INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedPackage,
    ::testing::Values(
        // Names that leave the build directory.
        RefusedCase{"parent_path", [] { return with([](TarBuilder& b) { b.file("../x", "x"); }); },
                    "unsafe path in package: ../x"},
        RefusedCase{"absolute_path", [] { return with([](TarBuilder& b) { b.file("/abs", "x"); }); },
                    "unsafe path in package: /abs"},
        RefusedCase{"parent_inside_path", [] { return with([](TarBuilder& b) { b.file("a/../b", "x"); }); },
                    "unsafe path in package: a/../b"},
        RefusedCase{"backslash_parent", [] { return with([](TarBuilder& b) { b.file("..\\x", "x"); }); },
                    "unsafe path in package: ../x"},
        RefusedCase{"backslash_climb", [] { return with([](TarBuilder& b) { b.file("ui\\..\\..\\x", "x"); }); },
                    "unsafe path in package: ui/../../x"},
        RefusedCase{"backslash_drive", [] { return with([](TarBuilder& b) { b.file("C:\\x", "x"); }); },
                    "unsafe path in package: C:/x"},
        RefusedCase{"current_folder_then_absolute", [] { return with([](TarBuilder& b) { b.file(".//etc/x", "x"); }); },
                    "unsafe path in package: /etc/x"},
        RefusedCase{"ustar_prefix_absolute",
                    [] { return with([](TarBuilder& b) { b.add({.name = "x", .content = "x", .prefix = "/etc"}); }); },
                    "unsafe path in package: /etc/x"},
        RefusedCase{"parent_folder_member", [] { return with([](TarBuilder& b) { b.directory("../"); }); },
                    "unsafe path in package: .."},
        RefusedCase{"pax_path_climbs",
                    [] { return with([](TarBuilder& b) { b.pax({{"path", "ui/../../../x"}}).file("ui/app.js", "x"); }); },
                    "unsafe path in package: ui/../../../x"},
        RefusedCase{"gnu_long_name_absolute",
                    [] { return with([](TarBuilder& b) { b.gnu_long_name("/tmp/" + std::string(200, 'x')).file("ok", ""); }); },
                    "unsafe path in package: /tmp/" + std::string(200, 'x')},
        RefusedCase{"nul_in_pax_path",
                    [] { return with([](TarBuilder& b) { b.pax({{"path", std::string("ui/a\0/../../x", 13)}}).file("a", ""); }); },
                    std::string("unsafe path in package: ui/a\0/../../x", 37)},
        // Kinds of entry a build never holds.
        RefusedCase{"symlink", [] { return with([](TarBuilder& b) { b.symlink("ui/link", "/etc/passwd"); }); },
                    "unsupported entry ui/link (Symlink)"},
        RefusedCase{"hard_link", [] { return with([](TarBuilder& b) { b.hard_link("ui/hard", "ui/app.js"); }); },
                    "unsupported entry ui/hard (Link)"},
        RefusedCase{"fifo", [] { return with([](TarBuilder& b) { b.special("ui/pipe", '6'); }); },
                    "unsupported entry ui/pipe (Fifo)"},
        RefusedCase{"char_device", [] { return with([](TarBuilder& b) { b.special("ui/tty", '3'); }); },
                    "unsupported entry ui/tty (Char)"},
        RefusedCase{"block_device", [] { return with([](TarBuilder& b) { b.special("ui/disk", '4'); }); },
                    "unsupported entry ui/disk (Block)"},
        RefusedCase{"unknown_type_byte",
                    [] { return with([](TarBuilder& b) { b.add({.name = "ui/app.js", .type = 'Z', .content = "z"}); }); },
                    "unsupported entry ui/app.js (Other(90))"},
        RefusedCase{"gnu_sparse", [] { return with([](TarBuilder& b) { b.special("ui/app.js", 'S'); }); },
                    "unsupported entry ui/app.js (GNUSparse)"},
        RefusedCase{"pax_sparse",
                    [] {
                        // The member's type byte says regular file; only the GNU.sparse keys in
                        // the pax header mark it as sparse. A check of the type byte alone would
                        // miss it.
                        return with([](TarBuilder& b) {
                            b.pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.name", "ui/app.js"}}).file("ui/app.js", "");
                        });
                    },
                    "unsupported entry ui/app.js (GNUSparse)"},
        // A link first, then a file meant to land through it: the link is refused before.
        RefusedCase{"file_through_symlink",
                    [] {
                        // Starts from an empty builder, because after the good members `ui` would
                        // already exist as a folder and the link would not be the first entry of
                        // that name.
                        TarBuilder b;
                        b.symlink("ui", outside_link_target).file("ui/index.html", "owned");
                        return b.tar_gz();
                    },
                    "unsupported entry ui (Symlink)"},
        // Files the signed list does not name, or names but the package lacks.
        RefusedCase{"unlisted_file", [] { return with([](TarBuilder& b) { b.file("LICENSE", "MIT"); }); },
                    "unexpected file in package: LICENSE"},
        RefusedCase{"listed_file_missing",
                    [] {
                        // All members here are listed and unpack without trouble. The gap shows
                        // only when each listed file is read for its digest, so the message holds
                        // the staging path and the system's text.
                        TarBuilder b;
                        b.file("bin/sidecar", build_contents.at("bin/sidecar"))
                            .file("ui/index.html", build_contents.at("ui/index.html"));
                        return b.tar_gz();
                    },
                    "{staging}/ui/app.js: No such file or directory (os error 2)"},
        RefusedCase{"folder_where_a_listed_file_belongs",
                    [] {
                        // The listed path exists this time, but as a folder, so the failure comes
                        // from reading it as a file and not from a missing entry.
                        TarBuilder b;
                        b.file("bin/sidecar", build_contents.at("bin/sidecar"))
                            .file("ui/index.html", build_contents.at("ui/index.html"))
                            .directory("ui/app.js/");
                        return b.tar_gz();
                    },
                    "Is a directory (os error 21)"},
        RefusedCase{"duplicate_member_last_one_wrong",
                    [] { return with([](TarBuilder& b) { b.file("ui/app.js", "replaced after the good one"); }); },
                    "ui/app.js does not match its signed sha256"},
        RefusedCase{"listed_manifest_json",
                    [] { return with([](TarBuilder& b) { b.file("manifest.json", "{}"); }); },
                    "File exists (os error 17)", {},
                    [] {
                        // The list names manifest.json with a matching digest, so the member
                        // counts as expected. The install then fails because the name is already
                        // taken when it stores its own manifest there. The lambda is called on the
                        // spot, since the initializer needs a finished map.
                        Contents contents = build_contents;
                        contents["manifest.json"] = "{}";
                        return contents;
                    }()},
        // The archive against the signed size and digests.
        RefusedCase{"one_byte_too_long", [] { return good_members().tar_gz(); },
                    "package is " + std::to_string(good_members().tar_gz().size()) + " bytes, expected " +
                        std::to_string(good_members().tar_gz().size() - 1),
                    [](LivePayload& p) { p.size -= 1; }},
        RefusedCase{"size_checked_before_digest", [] { return good_members().tar_gz(); },
                    "package is " + std::to_string(good_members().tar_gz().size()) + " bytes, expected 1",
                    [](LivePayload& p) {
                        // Size and digest are both wrong, and the message names the size, so the
                        // size is compared first.
                        p.size = 1;
                        p.sha256 = std::string(64, 'a');
                    }},
        RefusedCase{"wrong_package_digest", [] { return good_members().tar_gz(); },
                    "package sha256 does not match the signed manifest",
                    [](LivePayload& p) { p.sha256 = release::sha256_hex("another package"); }},
        RefusedCase{"wrong_file_digest", [] { return good_members().tar_gz(); },
                    "ui/app.js does not match its signed sha256",
                    [](LivePayload& p) { p.files["ui/app.js"] = release::sha256_hex("other"); }},
        RefusedCase{"member_larger_than_the_archive",
                    [] {
                        TarBuilder b = good_members();
                        // The header announces 1 << 20 = 1048576 bytes but no content is given, so
                        // the archive ends in the middle of the member.
                        b.add({.name = "ui/app.js", .size = 1 << 20});
                        return b.tar_gz(false);
                    },
                    "invalid package: unexpected end of archive"},
        // Damaged archives.
        RefusedCase{"not_gzip", [] { return good_members().tar(); }, "invalid package: not in gzip format"},
        RefusedCase{"damaged_gzip",
                    [] {
                        std::string gz = good_members().tar_gz();
                        // A gzip header without optional fields takes bytes 0 to 9, and byte 10
                        // opens the first block, so byte 11 is the low byte of its length. A
                        // stored block repeats its length inverted, and the two no longer agree.
                        // The package digest is computed from the damaged bytes, so the digest
                        // check passes and unpacking is reached.
                        gz[11] = static_cast<char>(gz[11] ^ 0x55);  // a stored block's length
                        return gz;
                    },
                    "invalid package: gzip decompression failed"},
        RefusedCase{"bad_header_checksum",
                    [] { return with([](TarBuilder& b) { b.add({.name = "ui/app.js", .bad_checksum = true}); }); },
                    "invalid package: tar header checksum does not match"},
        RefusedCase{"oversize_long_name",
                    [] { return with([](TarBuilder& b) { b.add({.name = "././@LongLink", .type = 'L', .size = 8u << 20}); }); },
                    "invalid package path: a long name of 8388608 bytes is over the limit"}),
    [](const auto& test) { return std::string(test.param.label); });

// The members every install refuses (shared with the native updater's install): each one,
// ahead of an otherwise good package whose files the signed list names.
class HostileMemberInstall : public PackageInstall, public ::testing::WithParamInterface<support::HostileMember> {};

TEST_P(HostileMemberInstall, IsRefusedAndLeavesTheLiveRootAsItWas) {
    dir_.write("outside/.keep", "");
    const auto before = snapshot(root_);
    const auto outside_before = snapshot(dir_ / "outside");
    TarBuilder members;
    GetParam().add(members);
    // Appends the finished tar of the good package after the hostile member. All listed files are
    // present and their digests match, so the member in front is the only reason to refuse.
    members.raw(good_members().tar());

    auto installed = install(package(members.tar_gz()));

    ASSERT_FALSE(installed) << "installed";
    // Only the end is compared, because the member table is shared with another installer and
    // leaves room for a prefix of the caller's own.
    EXPECT_THAT(installed.error(), ::testing::EndsWith(GetParam().message));
    EXPECT_EQ(snapshot(root_), before) << "state file, builds and staging must be untouched";
    EXPECT_EQ(snapshot(dir_ / "outside"), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Shared, HostileMemberInstall, ::testing::ValuesIn(support::hostile_members()),
                         support::hostile_member_name);

TEST_F(PackageInstall, NeverReplacesABuildInUse) {
    struct Case {
        const char* label;
        std::function<void(LiveState&)> state;
        std::optional<std::string_view> active;
    };
    // The first row leaves the state file alone, where b1 is current, and names b2 only through
    // the `active` argument. A build can thus count as in use by what is running as well as by
    // what the state records.
    const Case cases[] = {
        {"running", [](LiveState&) {}, "b2"},
        {"current", [](LiveState& s) { s.current = "b2"; }, std::nullopt},
        {"on_trial", [](LiveState& s) { s.trying = "b2"; }, std::nullopt},
    };
    for (const Case& c : cases) {
        LiveState state = LiveState::load(root_);
        c.state(state);
        ASSERT_TRUE(state.save(root_));
        // Taken after the state was saved, so the row's own change is part of the baseline and
        // only the install could cause a difference.
        const auto before = snapshot(root_);
        auto installed = install(package(good_members().tar_gz()), c.active);
        ASSERT_FALSE(installed) << c.label;
        EXPECT_EQ(installed.error(), "build b2 is in use and cannot be replaced") << c.label;
        EXPECT_EQ(snapshot(root_), before) << c.label;
    }
}

TEST_F(PackageInstall, ReportsAnUnreadableArchiveWithTheSystemsText) {
    // Built before `archive_` is redirected, so the payload is valid and only reading the file can
    // fail.
    const LivePayload payload = package(good_members().tar_gz());
    archive_ = dir_ / "missing.download";
    auto missing = install(payload);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A folder in place of the archive gives the system's error and not a size mismatch.
    archive_ = dir_ / "live";
    auto folder = install(payload);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(PackageInstall, RefusesABuildIdThatIsNotOne) {
    LivePayload payload = package(good_members().tar_gz());
    // Changed after `package`, so the archive still matches. `verify_manifest` refuses such an id
    // too, but this path does not call it, so the installer has to check by itself: the id becomes
    // a folder name, and "../b2" would lie outside the live root.
    payload.build = "../b2";
    auto installed = install(payload);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid build id");
}

// ---- archives made by GNU tar ---------------------------------------------------------------

class GnuTarArchive : public PackageInstall, public ::testing::WithParamInterface<const char*> {};

TEST_P(GnuTarArchive, Installs) {
    // A tree with a name too long for a plain header, so each format shows its own way of
    // carrying long names (ustar's prefix, GNU's long-name member, a pax header).
    Contents contents = build_contents;
    // The path has 3 + 90 + 1 + 63 = 157 characters, over the 100 of the name field, yet it can be
    // split at the last slash to fit ustar's prefix. The content of 100003 bytes spans many
    // 512-byte blocks and ends inside one, and the "end" mark would reveal a cut or padded tail.
    contents["ui/" + std::string(90, 'a') + "/" + std::string(60, 'b') + ".js"] = std::string(100000, 'x') + "end";
    for (const auto& [path, bytes] : contents) {
        dir_.write("tree/" + path, bytes);
    }
    const fs::path made = dir_ / "made.tar.gz";
    // Packing "." from inside the tree gives every member a "./" prefix. `search_path` lets `tar`
    // be found by its bare name.
    auto tar = base::run_command({.argv = {"tar", std::string("--format=") + GetParam(), "-czf", made.string(),
                                           "-C", (dir_ / "tree").string(), "."},
                                  .search_path = true});
    ASSERT_TRUE(tar) << tar.error();
    // Checked apart from the line above: tar may start properly and still exit with an error, and
    // its stderr then explains why.
    ASSERT_TRUE(tar->status.success()) << tar->stderr_text;

    // Passes tar's own bytes through `package`, which writes them as the download and computes the
    // size and digest to be signed.
    auto installed = install(package(dir_.read("made.tar.gz"), contents));
    ASSERT_TRUE(installed) << installed.error();
    for (const auto& [path, bytes] : contents) {
        EXPECT_EQ(dir_.read("live/b2/" + path), bytes) << path;
    }
}

// These strings go unchanged into tar's --format option, so each must be a format name that GNU
// tar accepts.
INSTANTIATE_TEST_SUITE_P(Formats, GnuTarArchive, ::testing::Values("ustar", "gnu", "pax"));

}  // namespace
}  // namespace live_update
