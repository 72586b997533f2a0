// The updater against a scripted feed and package server on the loopback interface, installing
// into a temporary installation: what the feed's answers lead to, a signed package replacing
// the tree in place, and every refusal leaving the tree exactly as it was.

#include "update/feed_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/unique_fd.h"
#include "support/loopback_http.h"
#include "support/minisign_signer.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using support::LoopbackResponse;
using support::MinisignAlgorithm;
using support::TarBuilder;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The options add a query to the feed path, so the feed request arrives as
// "/v1/releases/latest?format=kestrova-v1" although the answer is scripted under the bare path.
constexpr std::string_view feed_path = "/v1/releases/latest";
constexpr std::string_view package_path = "/files/kestrova-0.3.11-linux-x86_64.tar.gz";

LoopbackResponse ok(std::string body) {
    return {.status = 200, .reason = "OK", .headers = {}, .body = std::move(body), .filler_bytes = 0};
}

// The odd permission bits are deliberate. The sidecar is packed as 0700 and the stylesheet as
// 0600, and the install test expects them on disk as 0755 and 0644, so copying the modes straight
// from the archive would fail it. The "./" prefix has to vanish from the installed paths in the
// same way.
std::string new_package() {
    return TarBuilder()
        .directory("./")
        .directory("./bin/")
        .file("./bin/kestrova", "new program\n", 0755)
        .file("./bin/code-sidecar", "new sidecar\n", 0700)
        .directory("./Resources/")
        .file("./Resources/app.css", "body{}\n", 0600)
        .tar_gz();
}

// Reads with plain system calls until `read` returns 0 at the end or -1 on an error. A file that
// cannot be opened gives an empty string, because `fd` is tested before the first read.
std::string file_text(const fs::path& path) {
    std::string text;
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    for (ssize_t got = 0; fd && (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Every entry below `root`: its kind, permission bits and content.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator visits everything below `root` but not `root` itself, and it throws if `root`
    // is missing. The map sorts by relative path, so two snapshots compare equal whatever order
    // the directory was read in.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // `lstat` describes a symbolic link as a link instead of following it, so a link put in
        // place of a file shows up as a difference.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // The whole mode is printed in octal, file type included: a directory with 0755 becomes
        // "40755" and a regular file with 0755 becomes "100755", followed by a space and the
        // file's text.
        std::string description = fmt::format("{:o}", info.st_mode);
        if (S_ISREG(info.st_mode)) {
            description += " " + file_text(entry.path());
        }
        tree[fs::relative(entry.path(), root).string()] = description;
    }
    return tree;
}

// A feed document offering `version` for one platform.
std::string feed_document(std::string_view version, const std::string& url, std::uint64_t size,
                          const std::string& signature_base64, std::string_view platform = "linux-x86_64") {
    // The signature arrives already encoded and goes in unchecked, as do the address and the size.
    // That lets the tables below describe documents with exactly one wrong field.
    nlohmann::ordered_json document;
    document["version"] = version;
    document["notes"] = "Fixes.";
    document["platforms"][std::string(platform)] = {{"url", url}, {"size", size}, {"signature", signature_base64}};
    return document.dump();
}

// Helpers are public so that the tables of cases can publish through them.
class FeedUpdater : public ::testing::Test {
public:
    FeedUpdater() {
        // These paths are relative to `dir_` and land in the tree that `root_` names.
        dir_.write("lib/kestrova/bin/kestrova", "old program\n");
        fs::permissions(root_ / "bin/kestrova", fs::perms(0755));
        // This file has no counterpart in the new package. It must be gone after a successful
        // install, which tells a replaced tree from one that was merely written over.
        dir_.write("lib/kestrova/bin/retired-helper", "gone after the update\n");
        dir_.write("lib/kestrova/Resources/app.css", "old{}\n");
        package_ = new_package();
    }

    // The default running version, 0.3.10, is one step below the 0.3.11 that `publish` offers, so
    // a test has an update available unless it asks for something else. The platform is fixed to
    // match the default of `feed_document`, which keeps the tests independent of the machine they
    // run on.
    FeedUpdaterOptions options(std::string running = "0.3.10") const {
        return {.feed_url = server_.base_url() + std::string(feed_path) + "?format=kestrova-v1",
                .pubkey = key_.public_key_base64(),
                .running_version = std::move(running),
                .platform = "linux-x86_64",
                .install_root = root_,
                .work_dir = dir_ / "work"};
    }

    // Each call builds a fresh updater. Tests call `check` on one and `download_and_install` on
    // another, so the offer has to carry everything the second step needs.
    std::unique_ptr<NativeUpdater> updater(std::string running = "0.3.10") const {
        auto made = make_feed_updater(options(std::move(running)));
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(made.has_value()) << made.error();
        return made ? std::move(*made) : nullptr;
    }

    std::string package_url() const { return server_.base_url() + std::string(package_path); }

    // The feed offers 0.3.11 with `package`, signed as given, and the server holds it.
    void publish(const std::string& package, const std::string& signature_text) {
        // The signature text is wrapped in base64 once more for the JSON document. The announced
        // size is that of the package actually served, so a package altered without changing its
        // length still matches it.
        server_.respond(std::string(feed_path),
                        ok(feed_document("0.3.11", package_url(), package.size(), base::base64::encode(signature_text))));
        server_.respond(std::string(package_path), ok(package));
    }
    // Signs whatever it is given with the key the updater expects. Packages with bad contents
    // therefore pass the signature check and are refused for their contents.
    void publish(const std::string& package) { publish(package, key_.sign(package)); }

    int requests_to(std::string_view path) const {
        int count = 0;
        for (const auto& request : server_.requests()) {
            // Matching by prefix lets the feed's query string through. It also counts a request
            // for the package path followed by ".gone" as a package request, which the
            // PackageMissing case relies on.
            count += request.target.starts_with(path) ? 1 : 0;
        }
        return count;
    }

    // Nothing of an attempt is left beside the installation or in the work folder.
    void expect_no_leftovers() const {
        // `symlink_status` does not follow links, so even a dangling link left under one of these
        // names would be noticed; a plain `exists` on the path would report it as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root_.parent_path() / ".kestrova.update")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(root_.parent_path() / ".kestrova.old")));
        // The fixture does not create the work folder, and an attempt may stop before it is
        // needed. It may be absent or remain, but it must be empty.
        if (fs::exists(dir_ / "work")) {
            EXPECT_TRUE(fs::is_empty(dir_ / "work"));
        }
    }

    // The order of these members matters: `root_` is computed from `dir_`, so `dir_` has to be
    // declared first. All of them are ready before the constructor body writes the old tree.
    support::TempDir dir_;
    support::ScriptedHttpServer server_;
    // A fixed seed gives the same key in every test. Seed 12 serves as the foreign key in the
    // refusal cases.
    support::MinisignKeyPair key_ = support::MinisignKeyPair::from_seed(11);
    fs::path root_ = dir_ / "lib/kestrova";
    std::string package_;
};

// ---- a successful update --------------------------------------------------------------------

class FeedUpdaterInstall : public FeedUpdater, public ::testing::WithParamInterface<MinisignAlgorithm> {};

TEST_P(FeedUpdaterInstall, ReplacesTheInstallationWithTheSignedPackage) {
    const std::string signature = key_.sign(package_, GetParam());
    // The package is reached through a redirect, and an earlier attempt left a staging folder.
    server_.respond(std::string(feed_path), ok(feed_document("0.3.11", server_.base_url() + "/download/latest",
                                                             package_.size(), base::base64::encode(signature))));
    server_.respond("/download/latest", {.status = 302, .reason = "Found", .headers = {{"Location", package_url()}}});
    server_.respond(std::string(package_path), ok(package_));
    // If the staging folder were reused without being emptied, this file would turn up in the
    // installed tree and fail the comparison below.
    dir_.write("lib/.kestrova.update/half-written", "x");

    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is anything to install. Both are asserted before the offer is read.
    auto offer = updater()->check();
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    // The offer keeps the address the feed gave, not the one the redirect leads to, and its
    // signature is the decoded text, not the base64 from the document.
    EXPECT_EQ(**offer, (NativeOffer{.version = "0.3.11",
                                    .url = server_.base_url() + "/download/latest",
                                    .size = package_.size(),
                                    .signature = signature}));

    std::uint64_t received = 0;
    std::vector<std::optional<std::uint64_t>> announced;
    // The callback receives the size of each chunk, not a running total, so the test adds them up.
    // The total must equal the package size alone, with nothing counted for the redirect.
    const auto installed = updater()->download_and_install(
        **offer, [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
            received += chunk;
            announced.push_back(length);
        });
    ASSERT_TRUE(installed.has_value()) << installed.error();

    EXPECT_EQ(received, package_.size());
    // `Each` also accepts an empty list, but the sum checked just above can only match if the
    // callback ran at least once.
    EXPECT_THAT(announced, ::testing::Each(std::optional<std::uint64_t>(package_.size())));
    EXPECT_EQ(tree_of(root_), (std::map<std::string, std::string>{
                                  {"bin", "40755"},
                                  {"bin/kestrova", "100755 new program\n"},
                                  {"bin/code-sidecar", "100755 new sidecar\n"},
                                  {"Resources", "40755"},
                                  {"Resources/app.css", "100644 body{}\n"},
                              }));
    expect_no_leftovers();
    // The redirect and the package request have to carry the same header as the feed request, and
    // the version in it is the running one, not the offered one.
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.header("User-Agent"), "Kestrova/0.3.10 native-update") << request.target;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSignatureKinds, FeedUpdaterInstall,
                         ::testing::Values(MinisignAlgorithm::prehashed, MinisignAlgorithm::legacy));

// ---- the feed's answers ---------------------------------------------------------------------

struct QuietFeed {
    // The label is also used as the test's name, so it must be unique within its table and contain
    // only characters GoogleTest accepts in names.
    const char* label;
    std::string running;
    // A function rather than a ready answer, because the package address depends on the fixture's
    // server, which does not exist yet when the table is built.
    std::function<LoopbackResponse(const std::string& signature_base64, const std::string& url)> answer;
};

// GoogleTest finds this overload through the type's namespace and prints the label; otherwise it
// would dump the bytes of the struct.
void PrintTo(const QuietFeed& c, std::ostream* out) { *out << c.label; }

class FeedUpdaterNoUpdate : public FeedUpdater, public ::testing::WithParamInterface<QuietFeed> {};

TEST_P(FeedUpdaterNoUpdate, OffersNothing) {
    const auto& c = GetParam();
    // The signature is genuine, so a case that passes it on stays quiet because of its version or
    // platform and not because of a bad signature.
    server_.respond(std::string(feed_path), c.answer(base::base64::encode(key_.sign(package_)), package_url()));
    const auto offer = updater(c.running)->check();
    ASSERT_TRUE(offer.has_value()) << offer.error();
    // Having nothing to offer is a success with an empty optional, kept apart from the errors
    // tested further down.
    EXPECT_EQ(*offer, std::nullopt);
    EXPECT_EQ(requests_to(feed_path), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FeedUpdaterNoUpdate,
    ::testing::Values(
        QuietFeed{"SameVersion", "0.3.11",
                  [](const std::string& sig, const std::string& url) { return ok(feed_document("0.3.11", url, 10, sig)); }},
        QuietFeed{"OlderVersion", "0.4.0",
                  [](const std::string& sig, const std::string& url) { return ok(feed_document("0.3.11", url, 10, sig)); }},
        QuietFeed{"PreReleaseOfTheRunningVersion", "0.3.11",
                  [](const std::string& sig, const std::string& url) { return ok(feed_document("0.3.11-rc.1", url, 10, sig)); }},
        QuietFeed{"NoEntryForThisPlatform", "0.3.10",
                  [](const std::string& sig, const std::string& url) {
                      // The version is newer than the running 0.3.10, so only the missing platform
                      // entry keeps this quiet. A document with no `platforms` field at all is an
                      // error instead.
                      return ok(feed_document("0.3.11", url, 10, sig, "darwin-aarch64"));
                  }},
        QuietFeed{"NoContent", "0.3.10",
                  [](const std::string&, const std::string&) { return LoopbackResponse{.status = 204, .reason = "No Content"}; }},
        // A stale entry is never read further than its version.
        QuietFeed{"NotNewerWithABrokenSignature", "0.3.11",
                  [](const std::string&, const std::string& url) { return ok(feed_document("0.3.11", url, 10, "%%")); }}),
    [](const auto& test) { return std::string(test.param.label); });

struct FeedFailure {
    const char* label;
    // A ready answer is enough here, since no case needs the address of the fixture's server.
    LoopbackResponse answer;
    std::string message;  // the start of the error
};

void PrintTo(const FeedFailure& c, std::ostream* out) { *out << c.label; }

class FeedUpdaterFeedFailure : public FeedUpdater, public ::testing::WithParamInterface<FeedFailure> {};

TEST_P(FeedUpdaterFeedFailure, FailsNamingTheFeed) {
    server_.respond(std::string(feed_path), GetParam().answer);
    const auto offer = updater()->check();
    ASSERT_FALSE(offer.has_value());
    EXPECT_THAT(offer.error(), StartsWith(GetParam().message));
}

// It signs "x" and not a package, which suffices because `check` has no package to verify it
// against. It lets the case with a file address fail on the address alone.
const std::string good_signature = base::base64::encode(support::MinisignKeyPair::from_seed(11).sign("x"));

// The server says "Busy" but the expected text is "Service Unavailable", so the error names the
// status by its standard phrase. Status 203 is refused although it is in the success range. The
// oversized answer carries 2 << 20 = 2,097,152 filler bytes, twice the 1 MiB limit, and must be
// reported by size and not as broken JSON.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedUpdaterFeedFailure,
    ::testing::Values(
        FeedFailure{"ServerError", {.status = 503, .reason = "Busy"}, "update feed answered 503 Service Unavailable"},
        FeedFailure{"OtherSuccessStatus", {.status = 203, .reason = "X"}, "update feed answered 203"},
        FeedFailure{"NotJson", ok("<html>"), "update feed: invalid document: "},
        FeedFailure{"NotADocument", ok(R"({"version":"0.3.11"})"),
                    "update feed: invalid document: missing field `platforms`"},
        FeedFailure{"TooLarge", {.status = 200, .reason = "OK", .headers = {}, .body = "{", .filler_bytes = 2 << 20},
                    "update feed: answer larger than 1 MiB"},
        FeedFailure{"SignatureNotBase64",
                    ok(feed_document("0.3.11", "https://example.invalid/p.tar.gz", 10, "not base64!")),
                    "update feed: invalid signature: invalid base64"},
        FeedFailure{"SignatureNotASignatureFile",
                    ok(feed_document("0.3.11", "https://example.invalid/p.tar.gz", 10,
                                                  base::base64::encode("hello"))),
                    "update feed: invalid signature: Invalid encoding"},
        FeedFailure{"PackageNotOnTheWeb",
                    ok(feed_document("0.3.11", "file:///etc/passwd", 10, good_signature)),
                    "update feed: invalid package address: "}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- refused packages -----------------------------------------------------------------------

struct Refusal {
    const char* label;
    // Publishes what the feed offers; the fixture's untouched tree must survive it.
    std::function<void(FeedUpdater&)> publish;
    // Compared as a prefix, so a case can leave out the details that follow it.
    std::string message;
    bool downloads = true;  // whether the package is fetched before the refusal
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.label; }

class FeedUpdaterRefusal : public FeedUpdater, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FeedUpdaterRefusal, LeavesTheInstallationAsItWas) {
    const auto& c = GetParam();
    // Taken before anything is published, so the later comparison covers names, modes and contents
    // of the old tree.
    const auto before = tree_of(root_);
    c.publish(*this);
    // Each case must still pass the check and yield an offer. This holds even for a signature by a
    // foreign key, because the key is compared only when installing.
    auto offer = updater()->check();
    ASSERT_TRUE(offer.has_value()) << offer.error();
    ASSERT_TRUE(offer->has_value());

    // The empty braces pass no progress callback, which the updater has to accept.
    const auto installed = updater()->download_and_install(**offer, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), StartsWith(c.message));
    EXPECT_EQ(tree_of(root_), before);
    // Refusals that can be decided from the offer alone must not cost a download; the others must
    // fetch the package exactly once, without a retry.
    EXPECT_EQ(requests_to(package_path), c.downloads ? 1 : 0);
    expect_no_leftovers();
}

std::string package_with(TarBuilder members) { return members.tar_gz(); }

INSTANTIATE_TEST_SUITE_P(
    Packages, FeedUpdaterRefusal,
    ::testing::Values(
        Refusal{"OneByteChanged",
                [](FeedUpdater& f) {
                    // Signed before the change, so the signature belongs to the original bytes.
                    const std::string signature = f.key_.sign(f.package_);
                    std::string tampered = f.package_;
                    // Flipping the lowest bit guarantees a different byte while the length stays
                    // the same, so the size check passes and the signature has to catch it.
                    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
                    f.publish(tampered, signature);
                },
                "update signature does not verify: Invalid signature"},
        Refusal{"SignedByAnotherKey",
                [](FeedUpdater& f) {
                    // The key id in the signature already differs from the configured key's, so
                    // this is refused before any download.
                    f.publish(f.package_, support::MinisignKeyPair::from_seed(12).sign(f.package_));
                },
                "update signature does not verify: Unexpected key id", false},
        Refusal{"AnotherKeyClaimingOurKeyId",
                [](FeedUpdater& f) {
                    const auto other = support::MinisignKeyPair::from_seed(12);
                    auto parts = other.sign_parts(f.package_);
                    // With the expected key id in place the early comparison passes and the
                    // package is fetched. Only verifying the signature itself can then tell the
                    // keys apart.
                    parts.key_id = f.key_.key_id();
                    other.reseal(parts);
                    f.publish(f.package_, parts.file_text());
                },
                "update signature does not verify: Invalid signature"},
        Refusal{"LargerThanAnnounced",
                [](FeedUpdater& f) {
                    const std::string signature = base::base64::encode(f.key_.sign(f.package_));
                    // `publish` would announce the true size, so the two answers are scripted by
                    // hand. One byte too few is the smallest mismatch that must be refused.
                    f.server_.respond(std::string(feed_path),
                              ok(feed_document("0.3.11", f.package_url(), f.package_.size() - 1, signature)));
                    f.server_.respond(std::string(package_path), ok(f.package_));
                },
                "update download: the package is larger than its announced"},
        Refusal{"PackageMissing",
                [](FeedUpdater& f) {
                    const std::string signature = base::base64::encode(f.key_.sign(f.package_));
                    // Nothing is scripted under the ".gone" address, so the server answers 404.
                    // The announced size of 100 plays no part.
                    f.server_.respond(std::string(feed_path),
                              ok(feed_document("0.3.11", f.package_url() + ".gone", 100, signature)));
                },
                "update download answered 404 Not Found"},
        Refusal{"PathLeavingTheTree",
                [](FeedUpdater& f) {
                    // The valid program comes first, so the escaping path is the only thing wrong
                    // with the package.
                    f.publish(package_with(
                        TarBuilder().file("bin/kestrova", "x", 0755).file("../escaped", "x")));
                },
                "update install: unsafe path in package: ../escaped"},
        Refusal{"AbsolutePath",
                [](FeedUpdater& f) {
                    // Joining a folder with an absolute path through `fs::path` drops the folder,
                    // so "/tmp/escaped" would be written exactly there unless refused.
                    f.publish(package_with(
                        TarBuilder().file("bin/kestrova", "x", 0755).file("/tmp/escaped", "x")));
                },
                "update install: unsafe path in package: /tmp/escaped"},
        Refusal{"Symlink",
                [](FeedUpdater& f) {
                    // The link points to a real executable inside the same package and is refused
                    // all the same: the kind of entry decides, not its target.
                    f.publish(package_with(
                        TarBuilder().file("bin/real", "x", 0755).symlink("bin/kestrova", "real")));
                },
                "update install: unsupported entry bin/kestrova (Symlink)"},
        Refusal{"NoProgram",
                [](FeedUpdater& f) {
                    f.publish(
                        package_with(TarBuilder().file("bin/other", "x", 0755)));
                },
                "update install: package lacks bin/kestrova"},
        Refusal{"ProgramNotExecutable",
                [](FeedUpdater& f) {
                    // The name is right but no execute bit is set, so finding the file is not
                    // enough.
                    f.publish(
                        package_with(TarBuilder().file("bin/kestrova", "x", 0644)));
                },
                "update install: bin/kestrova in the package is not an executable file"},
        Refusal{"NotGzip",
                [](FeedUpdater& f) {
                    // A plain tar archive with a valid signature, so the failure comes from
                    // unpacking and not from verification.
                    f.publish(
                        TarBuilder().file("bin/kestrova", "x", 0755).tar());
                },
                "update install: invalid package: not in gzip format"}),
    [](const auto& test) { return std::string(test.param.label); });

// ---- installations that cannot be replaced ----------------------------------------------------

TEST_F(FeedUpdater, RefusesAnInstallationItCannotReplaceBeforeDownloading) {
    publish(package_);
    // The offer is obtained once, while the installation is intact, and reused for every case.
    auto offer = updater()->check();
    ASSERT_TRUE(offer.has_value() && offer->has_value());

    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::string why;
        bool needs_non_root = false;
    };
    // The folders are moved to places directly under `dir_`, outside the installation and its
    // parent. Mode 0555 removes write permission from the parent, where the staging folder and the
    // old tree need to be created.
    const std::vector<Case> cases{
        {"no bin folder", [&] { fs::rename(root_ / "bin", dir_ / "bin.moved"); },
         root_.string() + " has no bin folder"},
        {"parent not writable", [&] { fs::permissions(root_.parent_path(), fs::perms(0555)); },
         root_.parent_path().string() + " is not writable", true},
        {"missing", [&] { fs::rename(root_, dir_ / "moved"); }, root_.string() + " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_non_root && ::geteuid() == 0) {
            continue;  // root may write anywhere
        }
        c.prepare();
        const auto installed = updater()->download_and_install(**offer, {});
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), "this installation cannot be updated in place: " + c.why);
        // The count runs over the whole test, so it stays at zero only if none of the cases so far
        // has fetched the package.
        EXPECT_EQ(requests_to(package_path), 0);
        // Undo for the next case.
        fs::permissions(root_.parent_path(), fs::perms(0755));
        // Each case moves at most one folder, so the checks skip whatever this case left in place.
        if (fs::exists(dir_ / "moved")) fs::rename(dir_ / "moved", root_);
        if (fs::exists(dir_ / "bin.moved")) fs::rename(dir_ / "bin.moved", root_ / "bin");
    }
}

// ---- building the updater --------------------------------------------------------------------

TEST_F(FeedUpdater, RefusesToBuildWithABadEndpointKeyOrProgramName) {
    struct Case {
        const char* label;
        std::function<void(FeedUpdaterOptions&)> change;
        std::string message;
    };
    // Each change spoils one field of otherwise valid options. The key is tested at both of its
    // layers: "***" is not base64 at all, while the encoded "just text" decodes but is not a key
    // file. Port 99999 exceeds the highest possible port, 65535.
    const std::vector<Case> cases{
        {"no scheme", [](auto& o) { o.feed_url = "releases.example.com/v1"; }, "invalid updater endpoint: "},
        {"empty", [](auto& o) { o.feed_url = ""; }, "invalid updater endpoint: "},
        {"not the web", [](auto& o) { o.feed_url = "ftp://example.com/feed"; },
         "invalid updater endpoint: Unsupported URL scheme"},
        {"bad port", [](auto& o) { o.feed_url = "https://example.com:99999/feed"; }, "invalid updater endpoint: "},
        {"key not base64", [](auto& o) { o.pubkey = "***"; }, "invalid updater public key: invalid base64"},
        {"key not a key file", [](auto& o) { o.pubkey = base::base64::encode("just text"); },
         "invalid updater public key: Invalid encoding"},
        {"program in a folder", [](auto& o) { o.executable_name = "../kestrova"; },
         "invalid updater executable name: ../kestrova"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh options for each case, so one change does not carry over into the next.
        auto o = options();
        c.change(o);
        const auto made = make_feed_updater(std::move(o));
        ASSERT_FALSE(made.has_value());
        EXPECT_THAT(made.error(), StartsWith(c.message));
    }
}

TEST(InstallRootOf, OnlyAProgramInABinFolderBelongsToAnInstallation) {
    // The root is found by dropping the program's name and the `bin` folder above it.
    EXPECT_EQ(install_root_of("/opt/kestrova/bin/kestrova"), std::filesystem::path("/opt/kestrova"));
    EXPECT_EQ(install_root_of("/home/u/.local/lib/kestrova/bin/kestrova"),
              std::filesystem::path("/home/u/.local/lib/kestrova"));
    // The program's folder is `build` and not `bin`, so the result is an empty path, which stands
    // for no installation.
    EXPECT_EQ(install_root_of("/work/main/build/kestrova"), std::filesystem::path()) << "a build tree";
}

}  // namespace
}  // namespace update
