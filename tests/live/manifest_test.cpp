/*
 * Checks the text rules for build ids and digests, the strict reading of a payload and signature
 * record, and the verification that turns such a record into a payload. The verification cases
 * sign with key pairs made from constant seeds and then alter the key, the signature, the signed
 * bytes or the content before signing, so the error shows which stage refused. Expected messages
 * carry line and column numbers that depend on how the sample payload is laid out; adding,
 * removing or reordering its fields moves them.
 */
#include "live/manifest.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_writer.h"
#include "release/sha256.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

using support::MinisignAlgorithm;
using support::MinisignKeyPair;

// ---- Shared rules ----

TEST(BuildId, Rule) {
    // The rows sit on the edges of the rule: 96 characters pass and 97 fail, and a dot may stand
    // inside an id but not at its start. The NUL row gives its length, 3, because a plain literal
    // would end at the NUL and test the valid id "a" instead.
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"b-1.2_x", true},
        {"B9", true},
        {"a..b", true},
        {std::string(96, 'a'), true},
        {"", false},
        {std::string(97, 'a'), false},
        {".hidden", false},
        {"a/b", false},
        {"a b", false},
        {"b1.tmp/", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_build_id(c.id), c.valid) << c.id;
    }
}

TEST(DigestText, RuleAndCaseInsensitiveComparison) {
    const std::string lower = release::sha256_hex("abc");
    std::string upper = lower;
    // The cast to unsigned char comes first because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_hex_sha256(lower));
    EXPECT_TRUE(is_hex_sha256(upper));
    // The first two refusals have the wrong length, 63 and 65 characters. The next two keep the
    // length at 64 and put one character that is no hex digit at the end and at the start, so a
    // length check alone would let them pass.
    EXPECT_FALSE(is_hex_sha256(lower.substr(1)));
    EXPECT_FALSE(is_hex_sha256(lower + "0"));
    EXPECT_FALSE(is_hex_sha256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_hex_sha256(" " + lower.substr(1)));

    EXPECT_TRUE(digests_equal(lower, upper));
    EXPECT_FALSE(digests_equal(lower, release::sha256_hex("abd")));
    EXPECT_FALSE(digests_equal(lower, lower.substr(1)));
    // Only ASCII letters fold: bytes that differ by 0x20 elsewhere stay different.
    EXPECT_FALSE(digests_equal("@", "`"));
}

// ---- The manifest record ----

TEST(SignedManifestRecord, ReadsStrictly) {
    // Columns count from 1 and point at the last character read. A missing field is noticed at the
    // closing brace, so `{"signature":"s"}` gives column 17, its full length. A duplicate is
    // noticed at the end of the second key, column 24, before its value is read. An array in place
    // of the record is reported before its bracket is consumed, hence column 0.
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"payload":"p","signature":"s"})", ""},
        {R"({"signature":"s","payload":"p","note":1})", ""},
        {R"({"signature":"s"})", "missing field `payload` at line 1 column 17"},
        {R"({"payload":"p"})", "missing field `signature` at line 1 column 15"},
        {R"({"payload":"p","payload":"q","signature":"s"})", "duplicate field `payload` at line 1 column 24"},
        {R"({"payload":5,"signature":"s"})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"payload":null,"signature":"s"})", "invalid type: null, expected a string at line 1 column 15"},
        {R"(["p","s"])", "invalid type: sequence, expected struct SignedManifest at line 1 column 0"},
        {R"({"payload":"p","signature":"s"} x)", "trailing characters at line 1 column 33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto manifest = parse_signed_manifest(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(manifest.has_value()) << manifest.error();
            EXPECT_EQ(manifest->payload, "p");
            EXPECT_EQ(manifest->signature, "s");
        } else {
            ASSERT_FALSE(manifest.has_value());
            EXPECT_EQ(manifest.error(), c.error);
        }
    }
}

TEST(SignedManifestRecord, StoredFileTextKeepsThePayloadBytes) {
    const SignedManifest manifest{"{\n  \"a\": \"\\u00e9\"\t}", "c2ln"};
    const std::string text = signed_manifest_file_text(manifest);
    EXPECT_EQ(text, "{\n  \"payload\": \"{\\n  \\\"a\\\": \\\"\\\\u00e9\\\"\\t}\",\n  \"signature\": \"c2ln\"\n}");
    const auto back = parse_signed_manifest(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, manifest);
}

TEST(SignedManifestRecord, ServesAsAFieldOfOtherRecords) {
    // A null in an optional field reads as absent, while the required field decodes the nested
    // object with the same record type.
    const auto node = base::json::parse_strict(R"({"manifest":null,"other":{"payload":"p","signature":"s"}})");
    ASSERT_TRUE(node.has_value());
    const auto read = base::json::decode_record(*node, "struct Feed", [](base::json::RecordReader& r) {
        return std::pair(r.optional<SignedManifest>("manifest"), r.required<SignedManifest>("other"));
    });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_FALSE(read->first.has_value());
    EXPECT_EQ(read->second.payload, "p");
}

// ---- Verification ----

class VerifyManifest : public testing::Test {
protected:
    const MinisignKeyPair key_ = MinisignKeyPair::from_seed(7);
    // Declared after `key_` because members are initialized in declaration order and this one is
    // computed from the key.
    const std::string pubkey_ = key_.public_key_base64();

    // The sample payload as a JSON value, for rows that change its raw shape.
    static nlohmann::ordered_json sample_json() {
        // The ordered JSON type keeps the fields in the order of the text. A sorting type would
        // move them to other lines and upset the positions in the expected errors.
        return nlohmann::ordered_json::parse(support::live_payload_text(support::sample_live_payload()));
    }
    SignedManifest signed_json(const nlohmann::ordered_json& value) const {
        // Signs the text after the change was made, so the signature is good and a refusal can
        // only come from the content. There is no trailing newline, and the printed layout decides
        // the reported positions.
        return support::sign_live_manifest(key_, base::json::to_pretty(value, base::json::TrailingNewline::no));
    }
};

TEST_F(VerifyManifest, AcceptsBothAlgorithmsAndReturnsThePayload) {
    auto expected = support::sample_live_payload("b-1.2_x", 42);
    // Sets an optional bound as well, so the comparison below also covers a field that may be
    // absent.
    expected.min_native_version = "0.3.0";
    const std::string text = support::live_payload_text(expected);
    for (const auto algorithm : {MinisignAlgorithm::prehashed, MinisignAlgorithm::legacy}) {
        const auto payload = verify_manifest(support::sign_live_manifest(key_, text, algorithm), pubkey_);
        ASSERT_TRUE(payload.has_value()) << payload.error();
        EXPECT_EQ(*payload, expected);
    }
}

TEST_F(VerifyManifest, RefusesAnyChangeToTheSignedBytes) {
    const auto manifest = support::sign_live_manifest(key_, support::sample_live_payload());
    // The first two edits leave the JSON value equal, so they are caught only if the signature is
    // checked over the raw text and not over a parsed copy.
    const std::vector<std::function<void(std::string&)>> edits = {
        [](std::string& p) { p.insert(1, " "); },                  // white space a reader ignores
        [](std::string& p) { p += "\n"; },                         // a trailing newline
        [](std::string& p) { p.replace(p.find("b1"), 2, "b2"); },  // the build id
    };
    for (const auto& edit : edits) {
        // Each edit starts from a fresh copy; otherwise an earlier change would already break the
        // signature and hide what the later one does.
        auto changed = manifest;
        edit(changed.payload);
        const auto result = verify_manifest(changed, pubkey_);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "signature does not verify: Invalid signature");
    }
}

TEST_F(VerifyManifest, KeyAndSignatureFaults) {
    const auto good = support::sign_live_manifest(key_, support::sample_live_payload());
    const auto stranger = MinisignKeyPair::from_seed(8);
    // Signed with the other key but labelled with our key id. The id comparison therefore passes,
    // and only the signature check itself can refuse it, which is why its error differs from that
    // of the plain stranger row.
    auto impostor = stranger.sign_parts(good.payload);
    impostor.key_id = key_.key_id();

    struct Case {
        std::string name;
        std::string pubkey;
        std::string signature;
        std::string error;  // empty: accepted
    };
    // The errors follow the stages of reading: base64, then UTF-8, then the minisign file layout,
    // then the key id, then the signature. Symbol 42 is the code of `*`, and offsets count from 0,
    // so "RWQ*" fails at offset 3. The stray character replaces the one at index 8 and keeps the
    // length, so only the symbol is wrong.
    const std::vector<Case> cases = {
        {"signature in surrounding white space", pubkey_, "  \n" + good.signature + "\n\t", ""},
        {"key in surrounding white space", "\n" + pubkey_ + " ", good.signature, ""},
        {"key not base64", "RWQ*", good.signature, "invalid base64: Invalid symbol 42, offset 3."},
        {"key text not a key file", base::base64::encode("hello\n"), good.signature,
         "invalid public key: Invalid encoding"},
        {"bare key line instead of a key file", base::base64::encode(key_.public_key_line() + "\n"), good.signature,
         "invalid public key: Invalid encoding"},
        {"signature with a stray character", pubkey_, good.signature.substr(0, 8) + "*" + good.signature.substr(9),
         "invalid base64: Invalid symbol 42, offset 8."},
        {"signature text not a signature file", pubkey_, base::base64::encode("untrusted comment: x\n"),
         "invalid signature: Invalid encoding"},
        {"signature bytes not UTF-8", pubkey_, base::base64::encode("\xC0\xAF"), "invalid utf-8"},
        {"signed by another key", stranger.public_key_base64(), good.signature,
         "signature does not verify: Unexpected key id"},
        {"another key under our key id", pubkey_, impostor.file_base64(),
         "signature does not verify: Invalid signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_manifest(SignedManifest{good.payload, c.signature}, c.pubkey);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Every row is signed correctly; only the payload's content is at fault.
TEST_F(VerifyManifest, PayloadRules) {
    using Json = nlohmann::ordered_json;
    // Well formed but unrelated to any file. That is enough here, because verification receives
    // only the manifest and the key and so can judge a digest by its form alone.
    const std::string digest = release::sha256_hex("x");
    struct Case {
        std::string name;
        std::function<void(Json&)> change;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"as built", [](Json&) {}, ""},
        {"no appVersion, revision or createdAt",
         [](Json& j) {
             // These three fields may be left out altogether. Absent and null are not the same for
             // `appVersion`: a row below shows that null is refused.
             j.erase("appVersion");
             j.erase("revision");
             j.erase("createdAt");
         },
         ""},
        {"null and empty version bounds",
         [](Json& j) {
             // Both null and the empty string are accepted as a version bound.
             j["minNativeVersion"] = nullptr;
             j["maxNativeVersion"] = "";
         },
         ""},
        {"unknown keys", [](Json& j) { j["channel"] = {1, 2}; }, ""},
        {"upper-case package digest", [&](Json& j) { j["sha256"] = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"; },
         ""},
        {"no size", [](Json& j) { j.erase("size"); }, "invalid payload: missing field `size` at line 17 column 1"},
        {"seq as text", [](Json& j) { j["seq"] = "5"; },
         "invalid payload: invalid type: string \"5\", expected u64 at line 5 column 12"},
        {"nativeAbi past 32 bits", [](Json& j) { j["nativeAbi"] = 4294967296ULL; },
         "invalid payload: invalid value: integer `4294967296`, expected u32 at line 7 column 25"},
        {"files as a list", [](Json& j) { j["files"] = {"ui/index.html"}; },
         "invalid payload: invalid type: sequence, expected a map at line 14 column 11"},
        {"appVersion null", [](Json& j) { j["appVersion"] = nullptr; },
         "invalid payload: invalid type: null, expected a string at line 10 column 20"},
        {"not an object", [](Json& j) { j = Json::array(); },
         "invalid payload: invalid type: sequence, expected struct LivePayload at line 1 column 0"},
        {"kind off by its last character", [](Json& j) { j["kind"] = "kestrova-live/v2"; },
         "not a live build manifest (kestrova-live/v2)"},
        {"build id with a slash", [](Json& j) { j["build"] = "a/b"; }, "invalid build id"},
        {"build id starting with a dot", [](Json& j) { j["build"] = ".b"; }, "invalid build id"},
        {"short package digest", [](Json& j) { j["sha256"] = "abc"; }, "invalid package sha256"},
        {"no files", [](Json& j) { j["files"] = Json::object(); }, "empty file list"},
        {"first bad entry in key order",
         [&](Json& j) {
             // The text lists "b/../c" before "a", and both are bad. The error names "a", so
             // entries are checked in sorted key order and not in the order they were written.
             j["files"] = Json::object();
             j["files"]["b/../c"] = digest;
             j["files"]["a"] = "not a digest";
         },
         "invalid file entry a"},
        {"unsafe path", [&](Json& j) { j["files"]["../escape"] = digest; }, "invalid file entry ../escape"},
        {"absolute path", [&](Json& j) { j["files"]["/etc/passwd"] = digest; }, "invalid file entry /etc/passwd"},
        {"sidecar missing before index missing",
         [&](Json& j) {
             // This list lacks both required files but is not empty, so it gets past the
             // empty-list check and shows that the sidecar is looked for before the index.
             j["files"] = Json::object();
             j["files"]["other"] = digest;
         },
         "sidecar is not in the file list"},
        {"index missing", [](Json& j) { j["files"].erase("ui/index.html"); }, "ui/index.html is not in the file list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sample for each row keeps the changes from adding up.
        Json value = sample_json();
        c.change(value);
        const auto result = verify_manifest(signed_json(value), pubkey_);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST_F(VerifyManifest, RepeatedKeysInsideThePayload) {
    auto payload = support::sample_live_payload();
    std::string text = support::live_payload_text(payload);
    // A record field given twice is refused...
    std::string twice_build = text;
    twice_build.insert(1, "\n  \"build\": \"b0\",");
    const auto refused = verify_manifest(support::sign_live_manifest(key_, twice_build), pubkey_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid payload: duplicate field `build` at line 5 column 9");

    // ...while a path given twice inside files keeps the later digest.
    const std::string later = release::sha256_hex("later");
    std::string twice_file = text;
    const std::string files_key = "\"files\": {";
    // Both new entries go directly after the brace of `files`, ahead of the sample's entry for the
    // same path, so that path appears three times in the signed text.
    twice_file.insert(twice_file.find(files_key) + files_key.size(),
                      "\n    \"ui/index.html\": \"" + release::sha256_hex("earlier") + "\",\n    \"ui/index.html\": \"" +
                          later + "\",");
    const auto accepted = verify_manifest(support::sign_live_manifest(key_, twice_file), pubkey_);
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    // The map's own later entry (the sample digest) wins over both inserted ones.
    EXPECT_EQ(accepted->files.at("ui/index.html"), payload.files.at("ui/index.html"));
}

TEST_F(VerifyManifest, UpperCaseDigestsMatchComputedOnes) {
    auto payload = support::sample_live_payload();
    // Only the case of the digests changes, before signing, so the payload is still correctly
    // signed.
    for (auto& [path, digest] : payload.files) {
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto verified = verify_manifest(support::sign_live_manifest(key_, payload), pubkey_);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    support::TempDir dir;
    const auto sidecar = dir.write("bin/sidecar", support::sample_build_files().at("bin/sidecar"));
    const auto computed = release::sha256_file(sidecar);
    ASSERT_TRUE(computed.has_value());
    // Verification hands the digests back in the case they were written in. A plain string
    // comparison with a computed digest would therefore fail, and callers have to use
    // `digests_equal`.
    EXPECT_NE(*computed, verified->files.at("bin/sidecar"));
    EXPECT_TRUE(digests_equal(*computed, verified->files.at("bin/sidecar")));
}

}  // namespace
}  // namespace live_update
