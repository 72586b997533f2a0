/*
 * Checks the browser's store of named text entries by writing and reading real files in a
 * temporary folder. An entry is one file, the name plus ".json" in the folder "browser" under the
 * application's data folder, and a write goes through a ".tmp" neighbour that is gone after
 * success. The tests put files, folders, links and pipes where the store works and compare the
 * failure texts it returns. The store's folder does not exist before the first write, so tests
 * that plant links or pipes in it create it first.
 */
#include "browser/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

using Read = base::Result<std::optional<std::string>>;

class StoreTest : public ::testing::Test {
protected:
    // The three members are initialised in the order they are declared, each path built from the
    // one before, so they must not be reordered.
    support::TempDir root;
    fs::path app_data = root / "app";
    fs::path folder = app_data / "browser";

    fs::path entry(const std::string& name) const { return folder / (name + ".json"); }
    // The result has three outcomes: a failure, success with nothing for an entry that does not
    // exist, and success with the text, which may be empty.
    Read read(const std::string& name) const { return browser_store_read(app_data, name); }
    base::Status write(const std::string& name, const std::string& data) const {
        return browser_store_write(app_data, name, data);
    }
};

TEST_F(StoreTest, NamesAreLowerCaseLettersAndHyphensUpTo32Bytes) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"", false},        {"Bookmarks", false},   {"tabs2", false},
        {"my_tabs", false}, {"tabs.old", false},    {std::string(33, 'a'), false},
        {"../etc", false},  {"a/b", false},         {"caf\xc3\xa9", false},
        {"-", true},        {"reading-list", true}, {std::string(32, 'z'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_store_name(c.name), c.valid);
        const auto path = store_path(app_data, c.name);
        const Read read_back = read(c.name);
        // The write comes after the read, so no entry of this name exists yet when it is read. For
        // a name that is not valid, the path, the read and the write must all fail with the same
        // text.
        const base::Status written = write(c.name, "{}");
        if (c.valid) {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, entry(c.name));
            EXPECT_TRUE(written.has_value());
        } else {
            EXPECT_EQ(path.error(), "invalid store name");
            EXPECT_EQ(read_back.error(), "invalid store name");
            EXPECT_EQ(written.error(), "invalid store name");
        }
    }
    // Nothing but the valid names' entries was ever made.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder)) {
        ++files;
    }
    // The three valid cases in the table make three files, so a valid case added there raises this
    // number. A ".tmp" file left behind would be counted as well.
    EXPECT_EQ(files, 3U);
}

TEST_F(StoreTest, AnEntryReadsBackExactlyAsWrittenAndAMissingOneIsNull) {
    const Read missing = read("tabs");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    // Each turn overwrites the same entry. The second text shows that contents need not be JSON,
    // and the last that an empty entry reads back as an empty string, not as a missing one.
    for (const std::string& text :
         {std::string("{\"a\": [1, 2]}"), std::string("not json \xe2\x9c\x93\n"), std::string()}) {
        ASSERT_TRUE(write("tabs", text).has_value());
        EXPECT_EQ(read("tabs"), Read(text));
        // Read from the disk directly, so that a write and a read which both altered the text
        // could not cancel each other out.
        EXPECT_EQ(root.read("app/browser/tabs.json"), text);
        EXPECT_FALSE(fs::exists(entry("tabs").string() + ".tmp"));
    }
}

TEST_F(StoreTest, EntriesUpTo24MiBAreKeptAndOneByteMoreChangesNothing) {
    const std::string largest(kStoreEntryLimit, 'x');
    // 24 * 1024 * 1024 bytes, written out so that a change of the constant is noticed here.
    ASSERT_EQ(largest.size(), 25'165'824U);
    ASSERT_TRUE(write("big", largest).has_value());
    EXPECT_EQ(read("big"), Read(largest));

    const std::string too_large(kStoreEntryLimit + 1, 'y');
    EXPECT_EQ(write("big", too_large).error(), "store entry too large");
    // The size is checked before the name.
    EXPECT_EQ(write("Not Valid", too_large).error(), "store entry too large");
    // Had the refused text landed, the file would be one byte longer.
    EXPECT_EQ(fs::file_size(entry("big")), kStoreEntryLimit);
    EXPECT_FALSE(fs::exists(entry("big").string() + ".tmp"));
}

TEST_F(StoreTest, AFailedWriteLeavesTheEarlierEntryWhole) {
    ASSERT_TRUE(write("tabs", "old entry").has_value());
    // The write goes through "tabs.json.tmp": with that place taken, the new text never lands.
    fs::create_directories(entry("tabs").string() + ".tmp");
    // Opening a folder for writing fails with EISDIR, number 21. The failure comes before
    // "tabs.json" is touched, so the old entry survives.
    EXPECT_EQ(write("tabs", "new entry").error(), "Is a directory (os error 21)");
    EXPECT_EQ(read("tabs"), Read(std::string("old entry")));
}

TEST_F(StoreTest, AnOversizedFileOnDiskIsRefusedWithoutBeingReadWhole) {
    fs::create_directories(folder);
    {
        // Sparse: the size says 1 GiB, nothing is stored.
        std::error_code error;
        root.write("app/browser/huge.json", "");
        // 2^30 bytes is more than 42 times the limit, while the sparse file takes next to no disk
        // space.
        fs::resize_file(entry("huge"), std::uintmax_t{1} << 30, error);
        ASSERT_FALSE(error) << error.message();
    }
    EXPECT_EQ(read("huge").error(), "store entry too large");

    // The exact border on the reading side: one byte over the limit, refused with the same text as
    // a write.
    root.write("app/browser/over.json", std::string(kStoreEntryLimit + 1, 'a'));
    EXPECT_EQ(read("over").error(), "store entry too large");
}

TEST_F(StoreTest, OnlyRegularFilesAreReadAndLinksAreFollowed) {
    fs::create_directories(folder);
    support::make_named_pipe(entry("pipe"));
    // Opening a pipe to read normally waits until something opens it for writing, so a careless
    // read would hang here. The call therefore runs inside a helper that is told which pipe is
    // involved.
    EXPECT_EQ(support::returns_despite_pipe(entry("pipe"), [&] { return read("pipe"); }).error(), "not a regular file");

    fs::create_directories(entry("folder"));
    EXPECT_EQ(read("folder").error(), "Is a directory (os error 21)");

    const fs::path elsewhere = root.write("elsewhere.txt", "linked text");
    fs::create_symlink(elsewhere, entry("linked"));
    EXPECT_EQ(read("linked"), Read(std::string("linked text")));

    fs::create_symlink(entry("pipe"), entry("to-pipe"));
    // The helper is given the pipe itself, not the link: the read follows the link and has to
    // judge what it leads to.
    EXPECT_EQ(support::returns_despite_pipe(entry("pipe"), [&] { return read("to-pipe"); }).error(),
              "not a regular file");

    // A link to nothing is an entry that does not exist.
    fs::create_symlink(root / "gone.txt", entry("dangling"));
    const Read dangling = read("dangling");
    ASSERT_TRUE(dangling.has_value());
    EXPECT_FALSE(dangling->has_value());
}

TEST_F(StoreTest, ContentThatIsNotUtf8IsAFailure) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8. The whole read fails; nothing is replaced
    // or cut off.
    root.write("app/browser/bad.json", "ok \xff\xfe");
    EXPECT_EQ(read("bad").error(), "stream did not contain valid UTF-8");
}

TEST_F(StoreTest, FailuresOfTheFolderAreTheSystemsText) {
    // An empty path stands for an unknown data folder. It is refused, since joining the entry's
    // name to it would give a path relative to the working directory.
    EXPECT_EQ(browser_store_read({}, "tabs").error(), "the application's data folder is unknown");
    EXPECT_EQ(browser_store_write({}, "tabs", "x").error(), "the application's data folder is unknown");

    // A file where the store's folder belongs.
    root.write("app/browser", "in the way");
    const base::Status no_folder = write("tabs", "x");
    ASSERT_FALSE(no_folder.has_value());
    // Only the form of the text is checked, because the error number depends on which system call
    // meets the file first.
    EXPECT_THAT(no_folder.error(), ::testing::HasSubstr("(os error "));

    // A folder where the entry belongs is never replaced.
    support::TempDir other;
    fs::create_directories(other / "browser/tabs.json");
    // A second temporary folder is used because "browser" in the first is now a plain file. Here
    // the store's folder is in order and just the entry's own place is taken.
    const base::Status blocked = browser_store_write(other.path(), "tabs", "x");
    EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(other / "browser/tabs.json"));
}

}  // namespace
}  // namespace browser_profile
