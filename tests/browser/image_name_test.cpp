/*
 * Pins down, with two tables of addresses, how a picture's address becomes a file name and how the
 * payload of a data address becomes bytes. The two functions differ in strictness: naming always
 * yields some name and falls back to "image", while decoding refuses malformed input by returning
 * an error. Each loop adds the address to its failure messages, so a broken row can be told from
 * the rest.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/data_url.h"
#include "browser/image_name.h"

namespace browser_menu {
namespace {

// The subtype runs up to the first semicolon, comma or the end. "jpeg" becomes "jpg" and "svg+xml"
// becomes "svg", but the match is case-sensitive, so "JPEG" is copied unchanged. Web names lose
// the query and fragment and keep their percent escapes.
TEST(ImageNames, DataImagesAreNamedByTheirTypeAndWebImagesByTheirLastSegment) {
    const struct {
        std::string address;
        std::string name;
    } cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", "image.png"},
        {"data:image/jpeg;base64,/9j/", "image.jpg"},
        {"data:image/jpg,x", "image.jpg"},
        {"data:image/svg+xml,<svg/>", "image.svg"},
        {"data:image/gif", "image.gif"},
        {"data:image/,x", "image."},
        {"data:image/", "image."},
        {"data:image/JPEG,x", "image.JPEG"},
        {"data:text/plain,x", "image"},
        {"https://example.com/pictures/photo.png", "photo.png"},
        {"https://example.com/pictures/photo%20one.png?size=2#top", "photo%20one.png"},
        {"https://example.com/pictures/", "image"},
        {"https://example.com", "image"},
        {"HTTPS://EXAMPLE.COM/A.PNG", "A.PNG"},
        {"not a url", "image"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_file_name(c.address), c.name) << c.address;
    }
}

// For the unused bits: in "aGl=" the letter l is 37, binary 100101, and with one padding sign its
// last two bits carry no data. They must be zero, as in k (36, 100100).
TEST(DataUrls, PayloadsAreDecodedStrictly) {
    const struct {
        std::string address;
        std::optional<std::string> bytes;  // nothing: refused
    } cases[] = {
        {"data:image/png;base64,aGVsbG8=", "hello"},
        {"data:image/png;base64,aGVsbG8h", "hello!"},
        {"data:image/png;base64,aGk=", "hi"},
        {"data:image/png;base64,", ""},
        {"data:image/svg+xml,<svg a='1%20'/>", "<svg a='1%20'/>"},  // as written, escapes kept
        {"data:image/svg+xml,a,b", "a,b"},                           // only the first comma splits
        {"data:;base64,aGk=", "hi"},
        {"data:image/png;BASE64,aGk=", "aGk="},  // not the base64 marker: taken as written
        {"data:image/png;base64", std::nullopt},  // no comma
        {"data:image/png", std::nullopt},
        {"data:image/png;base64,aGVsbG8", std::nullopt},    // padding missing
        {"data:image/png;base64,aGk==", std::nullopt},      // padding surplus
        {"data:image/png;base64,aGl=", std::nullopt},       // unused bits set
        {"data:image/png;base64,aGVs bG8=", std::nullopt},  // white space
        {"data:image/png;base64,aGVs\nbG8=", std::nullopt},
        {"data:image/png;base64,aGVsbG8-", std::nullopt},  // the URL-safe alphabet
        {"data:image/png;base64,aG=k", std::nullopt},      // padding inside
        {"Data:image/png;base64,aGk=", std::nullopt},      // the scheme is matched exactly
    };
    for (const auto& c : cases) {
        const auto bytes = data_url_bytes(c.address);
        if (c.bytes) {
            // The message is built only when the assertion fails, so error() is not called on a
            // result that holds bytes.
            ASSERT_TRUE(bytes.has_value()) << c.address << ": " << bytes.error();
            EXPECT_EQ(*bytes, *c.bytes) << c.address;
        } else {
            EXPECT_FALSE(bytes.has_value()) << c.address;
        }
    }
}

}  // namespace
}  // namespace browser_menu
