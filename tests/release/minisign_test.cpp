/*
 * Checks minisign parsing and verification from three sides. Keys and signatures made by the
 * support signer are verified as they are, then with one piece altered at a time, and the two text
 * formats are fed to the parsers with faults in their lines. The last tests run the installed
 * minisign program in a temporary folder, so that each side has to accept the other's signatures.
 * The fault tables compare complete error texts, which shows that an input was refused at the
 * intended step and not by an earlier one.
 */
#include "release/minisign.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/process.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace release::minisign {
namespace {

using support::MinisignAlgorithm;
using support::MinisignKeyPair;
using support::MinisignSignatureParts;

// Goes from the two file texts to a verdict, stopping at the first step that fails. Parse errors
// get a prefix and errors from verify do not, so a table row that expects a bare "Invalid
// signature" also proves that both files were parsed.
base::Status check(const std::string& key_file, const std::string& signature_file, std::string_view message) {
    auto key = parse_public_key(key_file);
    if (!key) return base::fail("key: " + key.error());
    auto signature = parse_signature(signature_file);
    if (!signature) return base::fail("signature: " + signature.error());
    return verify(*key, *signature, message);
}

TEST(MinisignVerify, AcceptsBothAlgorithmsForAnyMessage) {
    const auto key = MinisignKeyPair::generate();
    // The large message has a zero byte at index 100, so code that stopped at a terminator would
    // see 100 bytes of the 200,000.
    std::string large(200'000, 'x');
    large[100] = '\0';
    const std::vector<std::string> messages = {"", "{\"build\":\"b1\"}", large};
    for (const auto algorithm : {MinisignAlgorithm::prehashed, MinisignAlgorithm::legacy}) {
        for (const auto& message : messages) {
            SCOPED_TRACE(testing::Message() << "legacy=" << (algorithm == MinisignAlgorithm::legacy)
                                            << " size=" << message.size());
            EXPECT_TRUE(check(key.public_key_file_text(), key.sign(message, algorithm), message).has_value());
        }
    }
}

TEST(MinisignVerify, ReadsTheAlgorithmAndTrustedComment) {
    const auto key = MinisignKeyPair::from_seed(3);
    const auto prehashed = parse_signature(key.sign("m", MinisignAlgorithm::prehashed, "timestamp:5\tfile:x"));
    const auto legacy = parse_signature(key.sign("m", MinisignAlgorithm::legacy, ""));
    ASSERT_TRUE(prehashed && legacy);
    EXPECT_EQ(prehashed->algorithm, Algorithm::prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "timestamp:5\tfile:x");
    EXPECT_EQ(prehashed->key_id, key.key_id());
    EXPECT_EQ(legacy->algorithm, Algorithm::legacy);
    EXPECT_EQ(legacy->trusted_comment, "");
}

// Each row changes one piece of an honest signature; the verifier must refuse it for that reason.
TEST(MinisignVerify, RefusesEveryTamperedPiece) {
    const auto key = MinisignKeyPair::from_seed(1);
    const auto stranger = MinisignKeyPair::from_seed(2);
    const std::string message = "the signed payload";

    struct Case {
        std::string name;
        std::function<void(MinisignSignatureParts&, std::string& message_seen)> tamper;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"one byte of the message", [](auto&, std::string& m) { m[0] = 'T'; }, "Invalid signature"},
        {"one trailing byte", [](auto&, std::string& m) { m += ' '; }, "Invalid signature"},
        {"one bit of the signature", [](auto& p, auto&) { p.signature[10] ^= 1; }, "Invalid signature"},
        {"the algorithm: a pre-hashed signature read as legacy", [](auto& p, auto&) { p.algorithm = "Ed"; },
         "Invalid signature"},
        {"the key id", [](auto& p, auto&) { p.key_id[0] ^= 1; }, "Unexpected key id"},
        {"the trusted comment", [](auto& p, auto&) { p.trusted_comment += "\tfile:other"; },
         "Invalid trusted comment signature"},
        {"the trusted comment, resealed by another key",
         [&](auto& p, auto&) {
             p.trusted_comment = "forged";
             // The comment is sealed again, but with the stranger's key, so the seal belongs to
             // the new text and still fails under our public key.
             stranger.reseal(p);
         },
         "Invalid trusted comment signature"},
        {"one bit of the global signature", [](auto& p, auto&) { p.global_signature[63] ^= 0x80; },
         "Invalid trusted comment signature"},
        {"a signature by another key under our key id",
         [&](auto& p, auto& m) {
             p = stranger.sign_parts(m);
             // With the stranger's own id left in place the row would end at "Unexpected key id";
             // putting ours back takes it on to the signature check.
             p.key_id = key.key_id();
         },
         "Invalid signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signed anew for each row, so no row inherits the changes of the one before.
        auto parts = key.sign_parts(message);
        std::string seen = message;
        c.tamper(parts, seen);
        const auto result = check(key.public_key_file_text(), parts.file_text(), seen);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(MinisignParse, SignatureFileFaults) {
    const auto key = MinisignKeyPair::from_seed(4);
    const auto parts = key.sign_parts("m");
    const std::string good = parts.file_text();
    // Returns one line of the good file, counted from 0 and without its newline. Each pass of the
    // loop moves start just past the next newline, so line(1) makes one pass and begins after the
    // first newline. The file has four lines, so index stays within 0 to 3.
    auto line = [&](int index) {
        std::size_t start = 0;
        for (int i = 0; i < index; ++i) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    auto other_algorithm = parts;
    other_algorithm.algorithm = "EX";

    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // The short rows still decode: 96 base64 characters are 24 whole groups, or 72 bytes, and AAAA
    // is 3 bytes, against the 74 and 64 bytes that the format needs. They are refused for their
    // length, not for their base64. Blanks around the base64 lines and blank lines at the end are
    // accepted, while text on a fifth line is not.
    const std::vector<Case> cases = {
        {"as written", good, ""},
        {"without the final newline", good.substr(0, good.size() - 1), ""},
        {"with CRLF line ends", line(0) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n", ""},
        {"with blank lines after it", good + "\n  \n", ""},
        {"blanks around the base64 lines", line(0) + "\n  " + line(1) + " \n" + line(2) + "\n\t" + line(3) + "\n", ""},
        {"empty", "", "Invalid encoding"},
        {"three lines", line(0) + "\n" + line(1) + "\n" + line(2) + "\n", "Invalid encoding"},
        {"a fifth line with text", good + "extra\n", "Invalid encoding"},
        {"no trusted comment prefix", line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3) + "\n", "Invalid encoding"},
        {"signature line not base64", line(0) + "\n!!!!\n" + line(2) + "\n" + line(3) + "\n", "Invalid encoding"},
        {"signature line too short", line(0) + "\n" + line(1).substr(0, 96) + "\n" + line(2) + "\n" + line(3) + "\n",
         "Invalid encoding"},
        {"global signature too short", line(0) + "\n" + line(1) + "\n" + line(2) + "\nAAAA\n", "Invalid encoding"},
        {"key lines swapped in", key.public_key_file_text() + line(2) + "\n" + line(3) + "\n", "Invalid encoding"},
        {"unknown algorithm", other_algorithm.file_text(), "Unsupported algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_signature(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            // Accepting the text is not enough: the parsed signature must still verify. A carriage
            // return left at the end of the trusted comment, for one, would break the global
            // signature that covers it.
            EXPECT_TRUE(verify(*parse_public_key(key.public_key_file_text()), *parsed, "m").has_value());
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(MinisignParse, PublicKeyFileFaults) {
    const auto key = MinisignKeyPair::from_seed(5);
    const std::string line = key.public_key_line();
    // 2 + 40 + 32 = 74 bytes under a valid algorithm mark, where a public key has 2 + 8 + 32 = 42,
    // so only the length is at fault.
    const std::string secret_like = base::base64::encode(std::string("Ed") + std::string(40, 'k') + std::string(32, 's'));
    // 2 + 40 = 42 bytes, the right length, so the parser gets as far as the algorithm mark.
    const std::string wrong_algorithm = base::base64::encode(std::string("EX") + std::string(40, 'k'));

    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"as written", key.public_key_file_text(), ""},
        {"without the final newline", "untrusted comment: k\n" + line, ""},
        {"with CRLF", "untrusted comment: k\r\n" + line + "\r\n", ""},
        {"comment is not interpreted", "anything at all\n" + line + "\n", ""},
        {"key line only", line + "\n", "Invalid encoding"},
        {"empty", "", "Invalid encoding"},
        {"text after the key", "c\n" + line + "\nmore\n", "Invalid encoding"},
        {"too long", "c\n" + secret_like + "\n", "Invalid encoding"},
        {"not base64", "c\nRW***\n", "Invalid encoding"},
        {"wrong algorithm", "c\n" + wrong_algorithm + "\n", "Unsupported algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_public_key(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->key_id, key.key_id());
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    // The bare line is accepted here without the comment line that parse_public_key insists on;
    // the "key line only" row above is refused for lacking it.
    EXPECT_EQ(parse_public_key_line(line)->key_id, key.key_id());
}

// ---- Interoperation with the minisign program ----

constexpr const char* minisign_program = "/usr/bin/minisign";

// Runs the program with cwd as its working folder, so the tests can pass plain file names such as
// tool.pub. Both output streams are piped because the callers print stderr_text when a step fails.
base::Result<base::CommandOutput> run_minisign(std::vector<std::string> arguments, const std::filesystem::path& cwd) {
    base::SpawnOptions options;
    options.argv = {minisign_program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.working_directory = cwd;
    options.stdout_mode = base::Stdio::pipe;
    options.stderr_mode = base::Stdio::pipe;
    return base::run_command(options);
}

class MinisignProgram : public testing::Test {
protected:
    void SetUp() override {
        if (::access(minisign_program, X_OK) != 0) {
            GTEST_SKIP() << minisign_program << " is not installed";
        }
        // -G makes a key pair and -W leaves the secret key without a password, so neither this run
        // nor the later signing waits for one to be typed.
        const auto made = run_minisign({"-G", "-W", "-p", "tool.pub", "-s", "tool.key"}, dir_.path());
        ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
        dir_.write("payload.json", message_);
    }

    support::TempDir dir_;
    const std::string message_ = "{\n  \"kind\": \"kestrova-live/v1\"\n}";
};

TEST_F(MinisignProgram, ItsSignaturesVerifyHere) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
        std::vector<std::string> arguments = {"-S", "-s", "tool.key", "-m", "payload.json", "-x", "payload.minisig",
                                              "-t", "build b1"};
        // Without -l the program is expected to sign the pre-hashed form, which the algorithm
        // check below confirms.
        if (legacy) arguments.push_back("-l");
        const auto signed_it = run_minisign(arguments, dir_.path());
        ASSERT_TRUE(signed_it && signed_it->status.success()) << (signed_it ? signed_it->stderr_text : signed_it.error());

        const auto signature = parse_signature(dir_.read("payload.minisig"));
        ASSERT_TRUE(signature.has_value()) << signature.error();
        EXPECT_EQ(signature->algorithm, legacy ? Algorithm::legacy : Algorithm::prehashed);
        EXPECT_EQ(signature->trusted_comment, "build b1");
        const auto key = parse_public_key(dir_.read("tool.pub"));
        ASSERT_TRUE(key.has_value()) << key.error();
        EXPECT_TRUE(verify(*key, *signature, message_).has_value());
        // One added newline must be refused: the signature covers the exact bytes of message_,
        // which has no newline at its end.
        EXPECT_FALSE(verify(*key, *signature, message_ + "\n").has_value());
    }
}

TEST_F(MinisignProgram, OurSignaturesVerifyThere) {
    const auto key = MinisignKeyPair::generate();
    dir_.write("ours.pub", key.public_key_file_text());
    struct Case {
        std::string name;
        std::string signature;
        bool accepted;
    };
    auto forged_comment = key.sign_parts(message_);
    // Changed after signing and not sealed again, so the global signature still covers the old
    // comment.
    forged_comment.trusted_comment = "forged";
    const std::vector<Case> cases = {
        {"pre-hashed", key.sign(message_, MinisignAlgorithm::prehashed), true},
        {"legacy", key.sign(message_, MinisignAlgorithm::legacy), true},
        {"over other bytes", key.sign(message_ + "x"), false},
        {"trusted comment changed", forged_comment.file_text(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write("ours.minisig", c.signature);
        const auto verified =
            run_minisign({"-V", "-q", "-p", "ours.pub", "-m", "payload.json", "-x", "ours.minisig"}, dir_.path());
        // A program that could not be run must not pass for a refusal, so this is checked before
        // the exit status is compared with accepted.
        ASSERT_TRUE(verified.has_value()) << verified.error();
        EXPECT_EQ(verified->status.success(), c.accepted) << verified->stderr_text;
    }
    // The bare key line is what `minisign -P` takes.
    dir_.write("ours.minisig", key.sign(message_));
    // The last row of the table left a signature that is refused in ours.minisig, so the write
    // above has to come before this run.
    const auto by_line = run_minisign({"-V", "-q", "-P", key.public_key_line(), "-m", "payload.json", "-x", "ours.minisig"},
                                      dir_.path());
    ASSERT_TRUE(by_line.has_value());
    EXPECT_TRUE(by_line->status.success()) << by_line->stderr_text;
}

}  // namespace
}  // namespace release::minisign
