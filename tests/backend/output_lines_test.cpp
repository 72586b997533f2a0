/*
 * Checks that OutputLines splits a pipe into lines, cuts a line longer than the cap and goes on
 * with the next one. PieceWriter feeds the pipe from its own thread, read_pieces() hands the read
 * end to the reader and collects what comes out, and the tests compare that with lists of
 * Expected. Because the writer waits for the pipe to empty between pieces, a test case decides
 * where one read ends and the next begins.
 */
#include "backend/output_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace {

using backend::OutputLines;
using Line = OutputLines::Line;

struct Expected {
    std::string text;
    bool cut = false;

    friend bool operator==(const Expected&, const Expected&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Expected& line) {
        out << '"';
        // A failed comparison prints whole lists, and one test has a line of 1001 bytes, so longer
        // text is shown as its first 40 bytes and its size.
        if (line.text.size() > 40) {
            out << line.text.substr(0, 40) << "...(" << line.text.size() << " bytes)";
        } else {
            out << line.text;
        }
        return out << '"' << (line.cut ? " cut" : "");
    }
};

// Writes `pieces` into a pipe from a thread of its own, each piece only after the reader has
// taken everything before it, so each read sees at most one piece: the reader meets the line
// boundaries exactly where the pieces put them. Closes the write end after the last piece.
class PieceWriter {
public:
    explicit PieceWriter(std::vector<std::string> pieces) {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        read_end_ = base::UniqueFd(fds[0]);
        // Only the number is copied, since the reader takes ownership of the descriptor. The
        // thread uses it to ask how much is unread, never to read or close it.
        const int read_fd = fds[0];
        // The closure is the sole owner of the write end. It has to close when the thread is done,
        // or the reader would wait for more input and never see the end of the stream.
        thread_ = std::thread([read_fd, write_end = base::UniqueFd(fds[1]), pieces = std::move(pieces)]() mutable {
            for (const std::string& piece : pieces) {
                // A write may take only part of a piece, for instance when the piece is larger
                // than the pipe can hold, so the loop goes on from the bytes already written.
                for (std::size_t done = 0; done < piece.size();) {
                    const ssize_t wrote = ::write(write_end.get(), piece.data() + done, piece.size() - done);
                    if (wrote <= 0) {
                        return;
                    }
                    done += static_cast<std::size_t>(wrote);
                }
                int unread = 1;
                // The wait also ends when the query fails, as it does once the descriptor is
                // closed, so the thread does not spin on a pipe that is gone.
                while (::ioctl(read_fd, FIONREAD, &unread) == 0 && unread > 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    ~PieceWriter() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    base::UniqueFd take_read_end() { return std::move(read_end_); }

private:
    base::UniqueFd read_end_;
    std::thread thread_;
};

// Every line up to the end of the stream. The reader always drains the pipe, so the writer
// never waits for a reader that has given up.
std::vector<Expected> read_all(OutputLines& lines) {
    std::vector<Expected> out;
    // An empty line is an optional that holds a Line with no text, so it does not end the loop;
    // only nullopt does.
    while (auto line = lines.next()) {
        out.push_back({line->text, line->cut});
    }
    return out;
}

std::vector<Expected> read_pieces(std::vector<std::string> pieces, std::size_t cap) {
    PieceWriter writer(std::move(pieces));
    OutputLines lines(writer.take_read_end(), cap);
    auto out = read_all(lines);
    EXPECT_EQ(lines.next(), std::nullopt) << "the end of the stream must stay the end";
    return out;
}

struct PipeCase {
    const char* name;
    std::vector<std::string> pieces;  // what each read of the pipe returns
    std::size_t cap;
    std::vector<Expected> lines;
};

class OutputLinesTable : public ::testing::TestWithParam<PipeCase> {};

TEST_P(OutputLinesTable, SplitsThePipeIntoLines) {
    const PipeCase& c = GetParam();
    EXPECT_EQ(read_pieces(c.pieces, c.cap), c.lines);
}

// The cap counts the bytes before the line feed. With cap 4, "abc", "defg", "hij\n" keeps "abcd",
// drops "efghij" and marks the line cut, while "abcd\r\n" is cut because the carriage return is a
// fifth byte. An entry that gives only the text expects cut to be false.
const PipeCase kPipeCases[] = {
    {"NothingWritten", {}, 64, {}},
    {"OneLine", {"hello\n"}, 64, {{"hello"}}},
    {"LinesSplitAcrossReads", {"hel", "lo\nwor", "ld\n"}, 64, {{"hello"}, {"world"}}},
    {"LineFeedAloneInTheNextRead", {"hello", "\n", "world\n"}, 64, {{"hello"}, {"world"}}},
    {"LastLineWithoutLineFeed", {"one\ntwo"}, 64, {{"one"}, {"two"}}},
    {"LastLineWithoutLineFeedAcrossReads", {"one\ntw", "o"}, 64, {{"one"}, {"two"}}},
    {"CarriageReturnIsLeftForTheCaller", {"a\r\nb\r", "\n"}, 64, {{"a\r"}, {"b\r"}}},
    {"EmptyLinesAreLines", {"\n\nx\n", "\n"}, 64, {{""}, {""}, {"x"}, {""}}},
    {"LineExactlyAtTheCapIsWhole", {"abcd\nef\n"}, 4, {{"abcd"}, {"ef"}}},
    {"LineAtTheCapWithItsLineFeedInTheNextRead", {"abcd", "\nef\n"}, 4, {{"abcd"}, {"ef"}}},
    {"LineAtTheCapEndingTheStream", {"abcd"}, 4, {{"abcd"}}},
    {"OneByteOverTheCapIsCut", {"abcde\nef\n"}, 4, {{"abcd", true}, {"ef"}}},
    {"LongLineIsCutAndTheNextIsIntact", {"abcdefgh\nnext\n"}, 4, {{"abcd", true}, {"next"}}},
    {"LongLineAcrossReadsIsCut", {"abc", "defg", "hij\nok\n"}, 4, {{"abcd", true}, {"ok"}}},
    {"CutLineEndingTheStream", {"abcdefgh"}, 4, {{"abcd", true}}},
    {"CarriageReturnCountsTowardsTheCap", {"abcd\r\n"}, 4, {{"abcd", true}}},
};

INSTANTIATE_TEST_SUITE_P(OutputLines, OutputLinesTable, ::testing::ValuesIn(kPipeCases),
                         [](const ::testing::TestParamInfo<PipeCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(OutputLines, LinesStraddlingTheBufferArriveWhole) {
    // Lines of every length around the buffer size, written at once: the reader's fixed buffer
    // ends in the middle of many of them.
    std::string stream;
    std::vector<Expected> expected;
    // Lengths run 0, 997, 1994 and so on, so the line ends fall at shifting places in the buffer.
    // The letter moves on by 9 from one length to the next (997 % 26), so bytes that slip into a
    // neighbouring line show up.
    for (std::size_t length = 0; length < 3 * OutputLines::buffer_size; length += 997) {
        std::string text(length, static_cast<char>('a' + length % 26));
        stream += text + "\n";
        expected.push_back({text});
    }
    for (int n = 0; n < 3000; ++n) {
        std::string text = "line " + std::to_string(n);
        stream += text + "\n";
        expected.push_back({text});
    }
    // No line is expected to be cut, so the cap must stay at least as large as the longest line
    // built above, which grows with buffer_size.
    EXPECT_EQ(read_pieces({stream}, 64 * 1024), expected);
}

TEST(OutputLines, AFloodWithoutLineFeedKeepsOnlyTheCapAndReadsOn) {
    const std::string flood(1024 * 1024, 'x');
    std::string expected_prefix(1000, 'x');
    // The cap of 1001 is filled by the "y" and 1000 of the 1048576 "x" bytes. The rest is dropped
    // up to the line feed, and "after" must still arrive whole.
    EXPECT_EQ(read_pieces({"y" + flood + "\nafter\n"}, 1001),
              (std::vector<Expected>{{"y" + expected_prefix, true}, {"after"}}));
}

TEST(OutputLines, NoPipeReadsAsTheEnd) {
    OutputLines lines(base::UniqueFd{}, 64);
    EXPECT_EQ(lines.next(), std::nullopt);
}

}  // namespace
