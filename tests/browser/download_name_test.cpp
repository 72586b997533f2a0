/*
 * Checks the choice of a download's file name: the last part of the suggested name, else the last
 * part of the address path, else "download".
 */
#include <gtest/gtest.h>

#include <string>

#include "browser/download_name.h"

namespace browser {
namespace {

TEST(DownloadName, SuggestedNameElseTheAddressElseDownload) {
    // "Unknown" counts as no suggestion, also at the end of a path, but the match is
    // case-sensitive, so "unknown" is kept. A suggestion ending in a slash or equal to ".." is
    // passed over too. Query and fragment never reach the name.
    const struct {
        std::string url;
        std::string suggested;
        std::string name;
    } cases[] = {
        {"https://example.com/files/report.pdf", "/tmp/x/Quarterly.pdf", "Quarterly.pdf"},
        {"https://example.com/files/report.pdf", "Quarterly.pdf", "Quarterly.pdf"},
        {"https://example.com/files/report.pdf", "Unknown", "report.pdf"},
        {"https://example.com/files/report.pdf", "/tmp/Unknown", "report.pdf"},
        {"https://example.com/files/report.pdf", "", "report.pdf"},
        {"https://example.com/files/report.pdf", "/tmp/dir/", "report.pdf"},
        {"https://example.com/files/report.pdf", "..", "report.pdf"},
        {"https://example.com/files/my%20report.pdf?x=1#y", "", "my%20report.pdf"},  // escapes kept
        {"https://example.com/files/", "Unknown", "download"},
        {"https://example.com", "", "download"},
        {"data:text/plain,hello", "", "download"},
        {"https://example.com/a.bin", "bad\xff.bin", "bad\xef\xbf\xbd.bin"},
        {"https://example.com/a.bin", "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_name(c.url, c.suggested), c.name) << c.url << " / " << c.suggested;
    }
}

}  // namespace
}  // namespace browser
