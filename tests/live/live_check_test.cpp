// One live check against a scripted release service on the loopback interface: conditional
// feed requests and the answer cache, what each feed answer leads to, and downloading and
// staging a signed build without ever leaving the download file behind.

#include "live/live_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live/feed_answer.h"
#include "live/live_state.h"
#include "live/package_download.h"
#include "release/sha256.h"
#include "support/loopback_http.h"
#include "support/minisign_signer.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;
using Kind = LiveCheckOutcome::Kind;
using support::LoopbackResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view feed_path = "/v1/releases/live";
// Ends in the platform given by environment() and the build id signed in the fixture's
// constructor.
constexpr std::string_view package_path = "/download/live/linux-x86_64/b2";

LoopbackResponse ok(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {.status = 200, .reason = "OK", .headers = std::move(headers), .body = std::move(body), .filler_bytes = 0};
}

LoopbackResponse not_modified() { return {.status = 304, .reason = "Not Modified"}; }

// The "cleared" key is left out unless asked for, so the plain form also covers answers that lack
// it.
std::string manifest_answer(const live_update::SignedManifest& manifest, bool cleared = false) {
    nlohmann::ordered_json answer;
    answer["manifest"] = {{"payload", manifest.payload}, {"signature", manifest.signature}};
    if (cleared) {
        answer["cleared"] = true;
    }
    return answer.dump();
}

// Plays the release service and the program around one check. The cache lives in the fixture and
// the state on disk, so several check() calls in a test act like successive checks of one
// installation.
class LiveCheck : public ::testing::Test {
protected:
    LiveCheck() {
        // The order matters: the archive must be finished before its digest and size can go into
        // the payload, and the payload must be complete before it is signed. A later change to
        // payload_ would not reach manifest_.
        support::TarBuilder members;
        members.directory("./").directory("./bin/").directory("./ui/");
        for (const auto& [path, bytes] : support::sample_build_files()) {
            members.file("./" + path, bytes);
        }
        package_ = members.tar_gz();
        payload_ = support::sample_live_payload("b2", 7);
        support::set_file_digests(payload_, support::sample_build_files());
        payload_.sha256 = release::sha256_hex(package_);
        payload_.size = package_.size();
        manifest_ = support::sign_live_manifest(key_, payload_);
    }

    // Reads the state file at the moment of the call, so a test has to save its LiveState first.
    // Tests that need another field change the returned value and call check_for_update()
    // themselves.
    CheckEnvironment environment() {
        CheckEnvironment env;
        env.live_root = root_;
        env.native = {.version = "0.3.10", .platform = "linux-x86_64", .commit_time = 1'700'000'000, .abi = 1};
        env.base_url = server_.base_url();
        env.state = live_update::LiveState::load(root_);
        env.load_cache = [this] { return cache_; };
        // Storing std::nullopt empties the cache, which the tests tell apart from an entry whose
        // tag is empty.
        env.store_cache = [this](std::optional<FeedCache> entry) { cache_ = std::move(entry); };
        env.mark_downloading = [this] { ++downloading_marks_; };
        return env;
    }

    LiveCheckOutcome check(bool apply) { return check_for_update(environment(), key_.public_key_base64(), apply); }

    void feed(LoopbackResponse response) { server_.respond(std::string(feed_path), std::move(response)); }
    void feed_in_turn(std::vector<LoopbackResponse> responses) {
        server_.respond_in_turn(std::string(feed_path), std::move(responses));
    }

    std::vector<support::RecordedRequest> requests_to(std::string_view path) const {
        std::vector<support::RecordedRequest> found;
        for (const auto& request : server_.requests()) {
            // Matched by prefix because the feed's target carries a query string; it also lets
            // "/download/" stand for a package of whatever build.
            if (request.target.starts_with(path)) {
                found.push_back(request);
            }
        }
        return found;
    }

    // symlink_status looks at the name itself, so a link with no target would still count as a
    // file left behind.
    bool download_file_left() const { return fs::exists(fs::symlink_status(root_ / "b2.download")); }

    support::TempDir dir_;
    support::ScriptedHttpServer server_;
    fs::path root_ = dir_ / "live";
    std::optional<FeedCache> cache_;
    int downloading_marks_ = 0;
    support::MinisignKeyPair key_ = support::MinisignKeyPair::from_seed(5);
    std::string package_;
    live_update::LivePayload payload_;
    live_update::SignedManifest manifest_;
};

// ---- the feed request and its cache ----------------------------------------------------------

TEST_F(LiveCheck, SendsTheCachedTagOnlyAfterATaggedAnswer) {
    // The service answers 200 with a tag first and 304 from then on, so the second result can only
    // come from the stored body.
    feed_in_turn({ok(R"({"manifest":null})", {{"ETag", "\"v1\""}}), not_modified()});

    EXPECT_EQ(check(false).kind, Kind::idle);
    // The tag is stored with its quotes, exactly as the header had it, because it is sent back
    // unchanged.
    EXPECT_EQ(cache_, (FeedCache{"\"v1\"", R"({"manifest":null})"}));
    EXPECT_EQ(check(false).kind, Kind::idle);

    const auto sent = requests_to(feed_path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/v1/releases/live?platform=linux-x86_64&nativeVersion=0.3.10&abi=1");
    EXPECT_EQ(sent[0].header("User-Agent"), "Kestrova/0.3.10 live-update");
    EXPECT_EQ(sent[0].header("If-None-Match"), std::nullopt) << "the first check is unconditional";
    EXPECT_EQ(sent[1].header("If-None-Match"), "\"v1\"");
}

TEST_F(LiveCheck, NotModifiedReusesTheCachedAnswerAndNeedsOne) {
    // Without a cached answer a 304 cannot be understood.
    feed(not_modified());
    EXPECT_EQ(check(false).error, "feed answered 304 to an unconditional check");

    // With one, the cached body decides, and the cache stays as it was.
    cache_ = FeedCache{"\"v1\"", manifest_answer(manifest_)};
    // Copied before the check, so the comparison below would show a 304 that rewrote or dropped
    // the entry.
    const auto cached = cache_;
    EXPECT_EQ(check(false), (LiveCheckOutcome{.kind = Kind::available, .build = "b2", .error = ""}));
    EXPECT_EQ(cache_, cached);
}

TEST_F(LiveCheck, AnInvalidOrMissingTagEmptiesTheCache) {
    // Three answers that give no usable tag: one with bytes outside ASCII, one with the control
    // character 0x7F, and one with no ETag header at all.
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"ETag", "\"caf\xC3\xA9\""}}, {{"ETag", "\"a\x7F\""}}, {}}) {
        // Filled again in each round; otherwise the empty cache of the round before would let the
        // next one pass.
        cache_ = FeedCache{"\"old\"", "{}"};
        feed(ok("{}", headers));
        EXPECT_EQ(check(false).kind, Kind::idle);
        EXPECT_EQ(cache_, std::nullopt);
    }
    // So the next request asks unconditionally.
    check(false);
    EXPECT_EQ(requests_to(feed_path).back().header("If-None-Match"), std::nullopt);
}

TEST_F(LiveCheck, AnEmptyTagIsKeptAndSentBack) {
    // A header that is present but empty counts as a tag, unlike the missing header in the test
    // above.
    feed_in_turn({ok("{}", {{"ETag", ""}}), not_modified()});
    check(false);
    EXPECT_EQ(cache_, (FeedCache{"", "{}"}));
    EXPECT_EQ(check(false).kind, Kind::idle);
    // The request must carry the header with an empty value; leaving it out would give
    // std::nullopt here.
    EXPECT_EQ(requests_to(feed_path).back().header("If-None-Match"), "");
}

TEST_F(LiveCheck, ATaggedAnswerIsCachedBeforeItIsRead) {
    // The body is stored although it cannot be parsed, so the 304 that follows leads to the same
    // error again.
    feed_in_turn({ok("not json", {{"ETag", "\"bad\""}}), not_modified()});
    const auto first = check(false);
    EXPECT_THAT(first.error, StartsWith("invalid feed answer: "));
    EXPECT_EQ(cache_, (FeedCache{"\"bad\"", "not json"}));
    // The same tag later means the same unreadable answer.
    EXPECT_EQ(check(false), first);
}

// ---- what a feed answer leads to ------------------------------------------------------------

struct AnswerCase {
    std::string body;
    Kind kind;
    std::string error_start;  // for failures
};

TEST_F(LiveCheck, EachAnswerShapeGivesItsOutcome) {
    // Duplicate keys, wrong types and trailing text are failures, while unknown keys are ignored.
    // The last row has the right shape and fails only at its signature.
    const std::vector<AnswerCase> cases = {
        {R"({"manifest":null})", Kind::idle, ""},
        {R"({})", Kind::idle, ""},
        {R"({"manifest":null,"cleared":false,"note":"unknown keys do not matter"})", Kind::idle, ""},
        {R"({"cleared":true,"cleared":false})", Kind::failed, "invalid feed answer: duplicate field `cleared`"},
        {R"({"cleared":"yes"})", Kind::failed, "invalid feed answer: invalid type: string \"yes\", expected a boolean"},
        {R"({"cleared":null})", Kind::failed, "invalid feed answer: invalid type: null"},
        {R"({"manifest":{"payload":"x"}})", Kind::failed, "invalid feed answer: missing field `signature`"},
        {R"({"manifest":null} trailing)", Kind::failed, "invalid feed answer: trailing characters"},
        {"[]", Kind::failed, "invalid feed answer: invalid type: sequence"},
        {R"({"manifest":{"payload":"{}","signature":"bm90IGEgc2lnbmF0dXJl"}})", Kind::failed, "invalid signature: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        feed(ok(c.body));
        // Applying is asked for, so an answer wrongly taken as a build would show up as a request
        // for a package below.
        const auto outcome = check(true);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.error;
        // An empty start matches any text, so for the idle rows only the kind is really checked.
        EXPECT_THAT(outcome.error, StartsWith(c.error_start));
    }
    EXPECT_TRUE(requests_to("/download/").empty());
    EXPECT_FALSE(fs::exists(root_)) << "no answer above writes anything";
}

TEST_F(LiveCheck, ClearedWithdrawsLiveBuildsWhateverTheManifestSays) {
    live_update::LiveState state;
    state.current = "b1";
    state.pending = "b0";
    state.confirmed = {"b1"};
    state.max_seq = 3;
    // Saved before the first check, as environment() loads the state from disk each time.
    ASSERT_TRUE(state.save(root_));

    // One body brings a properly signed build along, the other no manifest at all; both have to
    // end the same way.
    for (const std::string& body : {manifest_answer(manifest_, true), std::string(R"({"cleared":true})")}) {
        SCOPED_TRACE(body);
        feed(ok(body));
        // The second time there is nothing left to clear: still reported as cleared.
        EXPECT_EQ(check(true).kind, Kind::cleared);
        const auto after = live_update::LiveState::load(root_);
        EXPECT_EQ(after.current, std::nullopt);
        EXPECT_EQ(after.pending, std::nullopt);
        // Only current and pending are withdrawn. The confirmed list and max_seq have to outlive
        // the clearing, here as "b1" and 3.
        EXPECT_EQ(after.confirmed, std::vector<std::string>{"b1"});
        EXPECT_EQ(after.max_seq, 3u);
    }
    EXPECT_TRUE(requests_to("/download/").empty());
}

TEST_F(LiveCheck, ABuildNotWorthInstallingLeavesTheCheckIdle) {
    live_update::LiveState state;
    state.pending = "b2";  // already installed
    ASSERT_TRUE(state.save(root_));
    feed(ok(manifest_answer(manifest_)));
    EXPECT_EQ(check(true).kind, Kind::idle);

    // Nor is the build this process runs.
    ASSERT_TRUE(live_update::LiveState{}.save(root_));
    // Taken after the empty state was saved, so "b2" is no longer pending and active_build alone
    // can explain the idle result.
    auto env = environment();
    env.active_build = "b2";
    EXPECT_EQ(check_for_update(env, key_.public_key_base64(), true).kind, Kind::idle);
    EXPECT_TRUE(requests_to("/download/").empty());
}

TEST_F(LiveCheck, WithoutApplyANewerBuildIsOnlyReported) {
    feed(ok(manifest_answer(manifest_)));
    EXPECT_EQ(check(false), (LiveCheckOutcome{.kind = Kind::available, .build = "b2", .error = ""}));
    EXPECT_EQ(downloading_marks_, 0);
    EXPECT_TRUE(requests_to("/download/").empty());
    EXPECT_FALSE(fs::exists(root_)) << "nothing is written";
}

// ---- download and install --------------------------------------------------------------------

TEST_F(LiveCheck, AppliedBuildIsDownloadedAndStagedAsPending) {
    feed(ok(manifest_answer(manifest_)));
    server_.respond(std::string(package_path), ok(package_));

    EXPECT_EQ(check(true), (LiveCheckOutcome{.kind = Kind::staged, .build = "b2", .error = ""}));
    EXPECT_EQ(downloading_marks_, 1);
    // Loaded from disk again, which shows that the build was recorded in the state file and not
    // just reported.
    EXPECT_EQ(live_update::LiveState::load(root_).pending, "b2");
    // The archive names this member "./ui/index.html"; it must end up under the build's own
    // folder, "live/b2".
    EXPECT_EQ(dir_.read("live/b2/ui/index.html"), support::sample_build_files().at("ui/index.html"));
    EXPECT_FALSE(download_file_left());

    const auto downloads = requests_to(package_path);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].header("User-Agent"), "Kestrova/0.3.10 live-update");
}

struct DownloadFailure {
    std::string name;
    LoopbackResponse response;
    // Compared as a whole, unlike the start of the text in AnswerCase.
    std::string error;
};

TEST_F(LiveCheck, AFailedDownloadStagesNothingAndLeavesNoFile) {
    std::string damaged = package_;
    // Flipping one bit keeps the length, so the size check passes and only the digest can give the
    // damage away.
    damaged.back() ^= 0x01;
    // One byte too many tests the exact edge of the size limit, 8 MiB the case well beyond it. The
    // refused row sends the reason "Oops" but expects "Internal Server Error": the text follows
    // from the status code, not from what the server wrote.
    const std::vector<DownloadFailure> cases = {
        {"larger than signed", {.status = 200, .reason = "OK", .headers = {}, .body = package_, .filler_bytes = 1},
         "download is larger than the signed size"},
        {"far larger than signed",
         {.status = 200, .reason = "OK", .headers = {}, .body = package_, .filler_bytes = 8 * 1024 * 1024},
         "download is larger than the signed size"},
        {"refused", {.status = 500, .reason = "Oops", .headers = {}, .body = "", .filler_bytes = 0},
         "download answered 500 Internal Server Error"},
        {"damaged", ok(damaged), "package sha256 does not match the signed manifest"},
    };
    feed(ok(manifest_answer(manifest_)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.respond(std::string(package_path), c.response);
        EXPECT_EQ(check(true).error, c.error);
        // A failure must leave none of three traces: the download file, a pending build in the
        // state, or a folder for the build.
        EXPECT_FALSE(download_file_left());
        EXPECT_EQ(live_update::LiveState::load(root_).pending, std::nullopt);
        EXPECT_FALSE(fs::exists(root_ / "b2"));
    }
}

TEST_F(LiveCheck, TheDownloadFileIsOwnerOnlyAndNeverFollowsALink) {
    server_.respond(std::string(package_path), ok(package_));
    auto client = release::HttpClient::create({.user_agent = "test", .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(client);
    const release::Request request{
        .url = server_.base_url() + std::string(package_path), .headers = {}, .timeout = std::nullopt};
    const fs::path file = dir_ / "b2.download";
    const auto mode_of = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        // Masks off the file type bits that st_mode also holds, so the result can be compared with
        // 0600 directly.
        return info.st_mode & 07777;
    };

    // Even with an open file-creation mask, and over a file left open to all by an earlier run.
    const mode_t old_mask = ::umask(0);
    auto fresh = download_to(*client, request, file, package_.size());
    // Read now, because the next two lines change the same file's mode again.
    const auto fresh_mode = mode_of();
    // Opens the file to everyone, so the second download has to narrow the mode itself and cannot
    // rely on having created the file.
    fs::permissions(file, fs::perms::all);
    auto over_old = download_to(*client, request, file, package_.size());
    ::umask(old_mask);
    // Checked only after the old mask is back: a failing ASSERT leaves the test at once, and the
    // mask belongs to the whole process, so later tests would run with it.
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(over_old) << over_old.error();
    EXPECT_EQ(fresh_mode, 0600u);
    EXPECT_EQ(mode_of(), 0600u);
    EXPECT_EQ(dir_.read("b2.download"), package_);

    // A link planted at the name is refused, and its target left alone.
    fs::remove(file);
    const fs::path target = dir_.write("target", "keep");
    fs::create_symlink(target, file);
    EXPECT_FALSE(download_to(*client, request, file, package_.size()));
    // Still "keep", so the refusal came before anything was written or cut short through the link.
    EXPECT_EQ(dir_.read("target"), "keep");
}

// ---- failures of the feed request ------------------------------------------------------------

TEST_F(LiveCheck, FeedFailuresNameTheirCause) {
    // The reason sent is "Whatever", yet the message must name the standard text for 503.
    feed({.status = 503, .reason = "Whatever", .headers = {}, .body = "busy", .filler_bytes = 0});
    EXPECT_EQ(check(false).error, "feed answered 503 Service Unavailable");

    // A path the service does not know.
    auto env = environment();
    env.base_url = server_.base_url() + "/elsewhere";
    EXPECT_EQ(check_for_update(env, key_.public_key_base64(), false).error, "feed answered 404 Not Found");

    // An answer far larger than any feed answer is refused, not held.
    feed({.status = 200, .reason = "OK", .headers = {}, .body = "{}", .filler_bytes = 4 * 1024 * 1024});
    // The two bytes of "{}" and 4 MiB of filler make 4194306 bytes, two over the limit.
    EXPECT_EQ(check(false).error, "feed: answer larger than 4 MiB");
    // Here 2 + 4194302 gives 4194304 bytes, exactly the limit. The answer is read in full and then
    // fails as JSON because of the filler; 21 is the length of the expected start.
    feed({.status = 200, .reason = "OK", .headers = {}, .body = "{}", .filler_bytes = 4 * 1024 * 1024 - 2});
    EXPECT_EQ(check(false).error.substr(0, 21), "invalid feed answer: ") << "exactly 4 MiB is read";

    // A redirect may only lead to http or https.
    feed({.status = 302, .reason = "Found", .headers = {{"Location", "file:///etc/passwd"}}, .body = "", .filler_bytes = 0});
    // The colon matters: a redirect reported as a plain status would begin "feed answered" and not
    // match.
    EXPECT_THAT(check(false).error, StartsWith("feed: "));
}

TEST_F(LiveCheck, AnUnreachableServiceIsATransportFailure) {
    std::string closed_base;
    {
        // Lives only for this block. Its address is kept, but once it is destroyed nothing of the
        // test listens there, so the connection fails.
        support::ScriptedHttpServer gone;
        closed_base = gone.base_url();
    }
    auto env = environment();
    env.base_url = closed_base;
    const auto outcome = check_for_update(env, key_.public_key_base64(), false);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_THAT(outcome.error, StartsWith("feed: "));
    // "feed: " alone is 6 characters long, so a greater size means that a cause was added.
    EXPECT_GT(outcome.error.size(), 6u) << "the transport's text follows";
}

}  // namespace
}  // namespace live_update
