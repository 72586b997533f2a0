/*
 * Checks how the data folder is resolved by running `compute` on real folder trees in temporary
 * directories and comparing the returned path, the tree left on disk and the text written to the
 * message stream. For each table row, `build` lays out the starting tree, a fake environment
 * supplies the variables, and `snapshot` reads the result back to be compared with the expected
 * lines filled in by `completed`. A separate fixture switches the current folder to check relative
 * values, and the last test calls the cached `home` from several threads. These two change state
 * of the whole process, so they restore the folder or unset the variable before they end.
 */
#include "app/data_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app::data_home::compute;
using support::environment;

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A folder tree written as lines: "name/" a folder, "name->target" a symbolic link,
// "name=content" a file.
using Tree = std::vector<std::string>;

// Lines are applied in order and each creates the folders above it, so a tree may list only its
// leaves. A final "/" is tested first, then "->", and what remains is a file; file content that
// ends in "/" or contains "->" would therefore be misread.
void build(const fs::path& root, const Tree& tree) {
    for (const std::string& line : tree) {
        if (line.ends_with('/')) {
            fs::create_directories(root / line);
        } else if (const auto arrow = line.find("->"); arrow != std::string::npos) {
            fs::create_directories((root / line.substr(0, arrow)).parent_path());
            // The target is stored as written: a relative one resolves from the link's own folder,
            // and it need not exist.
            fs::create_symlink(line.substr(arrow + 2), root / line.substr(0, arrow));
        } else {
            // Only the first "=" splits the line, so the content may hold more of them.
            const auto equals = line.find('=');
            const fs::path file = root / line.substr(0, equals);
            fs::create_directories(file.parent_path());
            std::ofstream(file) << line.substr(equals + 1);
        }
    }
}

// The tree as it stands, in the notation of `build`, sorted; links are listed, never followed.
Tree snapshot(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The name is worked out from the path text alone, so a link keeps its own name instead of
        // being resolved to its target.
        const std::string name = it->path().lexically_relative(root).string();
        // Tested before is_directory, which follows links and would list a link to a folder as
        // "name/".
        if (it->is_symlink()) {
            tree.push_back(name + "->" + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            tree.push_back(name + "/");
        } else {
            std::ifstream in(it->path());
            std::ostringstream content;
            // For an empty file this sets failbit on `content` but leaves its text empty, so the
            // line becomes "name=".
            content << in.rdbuf();
            tree.push_back(name + "=" + content.str());
        }
    }
    // Directory iteration has no fixed order; sorting makes two trees comparable line by line.
    std::sort(tree.begin(), tree.end());
    return tree;
}

// `tree` with the folders its lines imply listed too, sorted like `snapshot`.
Tree completed(Tree tree) {
    // The loop appends to `tree`, which may move its elements, so the lines are read from a copy.
    const Tree given = tree;
    for (const std::string& line : given) {
        // A separator that is absent gives npos, the largest value, so the smaller result is the
        // one that comes first, and a folder line keeps its whole text.
        const std::string name = line.substr(0, std::min(line.find("->"), line.find('=')));
        // A slash at the very end belongs to the line's own folder and adds nothing.
        // ".dravenmill/sub/y=1" has slashes at 11 and 15, so it adds ".dravenmill/" and
        // ".dravenmill/sub/".
        for (std::size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
             slash = name.find('/', slash + 1)) {
            tree.push_back(name.substr(0, slash + 1));
        }
    }
    std::sort(tree.begin(), tree.end());
    // unique drops only neighbouring duplicates, so it relies on the sort above; two files in one
    // folder both add that folder's line.
    tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
    return tree;
}

// The 250 bytes alone fit the usual limit of 255, so `build` can create the file; the 14 bytes of
// the suffix make 264.
const std::string long_name(250, 'n');  // adding ".from-kestrova" passes the file-name limit

// `home` and `messages` may hold "{root}" as well, because the folder's path is known only once
// the test runs. Since an empty `after` means an unchanged tree, a row cannot expect that
// everything is gone.
struct HomeCase {
    const char* name;
    Tree before;
    std::map<std::string, std::string> env;  // "{root}" stands for the test's folder
    std::string home;
    Tree after;  // empty: the same as before
    std::string messages;
};

// gtest finds this through the argument's namespace and prints the row's name in a failure instead
// of the bytes of the struct.
void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class DataHome : public testing::TestWithParam<HomeCase> {};

TEST_P(DataHome, ResolvesAndMigratesTheFolder) {
    const HomeCase& c = GetParam();
    support::TempDir dir;
    const std::string root = dir.path().string();
    build(dir.path(), c.before);
    std::map<std::string, std::string> variables;
    for (const auto& [key, value] : c.env) {
        variables[key] = replace_all(value, "{root}", root);
    }
    std::ostringstream messages;

    const fs::path home = compute(environment(variables), messages);

    EXPECT_EQ(home, fs::path(replace_all(c.home, "{root}", root)));
    // The whole tree is compared, so a leftover entry or changed content fails as surely as a
    // missing file. In "NoFolderYet" both sides are empty, which shows that `compute` names the
    // folder without creating it.
    EXPECT_EQ(snapshot(dir.path()), completed(c.after.empty() ? c.before : c.after));
    EXPECT_EQ(messages.str(), replace_all(c.messages, "{root}", root));
}

// The link's target is relative, because `snapshot` records it exactly as stored.
const Tree only_legacy_after = {".dravenmill->.kestrova", ".kestrova/", ".kestrova/sub/", ".kestrova/sub/y=1", ".kestrova/x=legacy"};

// In a merge the earlier folder's entries keep their names, and a clashing new entry takes
// ".from-kestrova", then "-2", "-3" and so on until a name is free: in "ConflictNamesCountUpward"
// two names for `y` are taken, so the new file gets "-3". Where merging fails, the earlier folder
// is the answer, the tree stays as it was and one message tells why. A value that is not UTF-8
// counts as unset, which is how the last row gets past HOME to USERPROFILE.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataHome,
    testing::Values(
        HomeCase{"OverrideIsTrimmedAndSkipsMigration",
                 {".dravenmill/", ".dravenmill/x=legacy"},
                 {{"KESTROVA_HOME", " \t{root}/custom \n"}, {"HOME", "{root}"}},
                 "{root}/custom", {}, ""},
        HomeCase{"BlankOverrideFallsThroughToTheEarlierName",
                 {".dravenmill/"},
                 {{"KESTROVA_HOME", " \xE3\x80\x80 "}, {"DRAVENMILL_HOME", "{root}/earlier"}, {"HOME", "{root}"}},
                 "{root}/earlier", {}, ""},
        HomeCase{"OverrideThatIsNotUtf8IsIgnored",
                 {},
                 {{"KESTROVA_HOME", "/tmp/\xFF"}, {"HOME", "{root}"}},
                 "{root}/.kestrova", {}, ""},
        HomeCase{"NoFolderYet", {}, {{"HOME", "{root}"}}, "{root}/.kestrova", {}, ""},
        HomeCase{"OnlyTheEarlierFolderIsMovedAndLinked",
                 {".dravenmill/", ".dravenmill/x=legacy", ".dravenmill/sub/y=1"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova", only_legacy_after, ""},
        HomeCase{"EmptyNewFolderIsReplaced",
                 {".dravenmill/x=legacy", ".dravenmill/sub/y=1", ".kestrova/"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova", only_legacy_after, ""},
        HomeCase{"ClashingFileKeepsTheEarlierCopy",
                 {".dravenmill/x=legacy", ".kestrova/x=new", ".kestrova/only-new=n"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova",
                 {".dravenmill->.kestrova", ".kestrova/", ".kestrova/x=legacy", ".kestrova/x.from-kestrova=new",
                  ".kestrova/only-new=n"},
                 ""},
        HomeCase{"ConflictNamesCountUpward",
                 {".dravenmill/x=legacy", ".dravenmill/x.from-kestrova=older", ".dravenmill/y=legacy",
                  ".dravenmill/y.from-kestrova=older", ".dravenmill/y.from-kestrova-2=older2", ".kestrova/x=new",
                  ".kestrova/y=new"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova",
                 {".dravenmill->.kestrova", ".kestrova/", ".kestrova/x=legacy", ".kestrova/x.from-kestrova=older",
                  ".kestrova/x.from-kestrova-2=new", ".kestrova/y=legacy", ".kestrova/y.from-kestrova=older",
                  ".kestrova/y.from-kestrova-2=older2", ".kestrova/y.from-kestrova-3=new"},
                 ""},
        HomeCase{"NestedFoldersMergeLevelByLevel",
                 {".dravenmill/a/b/deep=legacy", ".dravenmill/a/keep=L", ".kestrova/a/b/deep=new",
                  ".kestrova/a/b/fresh=N", ".kestrova/a/added=A"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova",
                 {".dravenmill->.kestrova", ".kestrova/", ".kestrova/a/", ".kestrova/a/b/", ".kestrova/a/b/deep=legacy",
                  ".kestrova/a/b/deep.from-kestrova=new", ".kestrova/a/b/fresh=N", ".kestrova/a/keep=L",
                  ".kestrova/a/added=A"},
                 ""},
        // A folder meets a file, and a link meets a folder: neither is merged into the other.
        HomeCase{"DifferentKindsAreConflicts",
                 {".dravenmill/a=file", ".dravenmill/l/", ".kestrova/a/inside=1", ".kestrova/l->elsewhere"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova",
                 {".dravenmill->.kestrova", ".kestrova/", ".kestrova/a=file", ".kestrova/a.from-kestrova/",
                  ".kestrova/a.from-kestrova/inside=1", ".kestrova/l/", ".kestrova/l.from-kestrova->elsewhere"},
                 ""},
        HomeCase{"NewNameTakenByAFile",
                 {".dravenmill/x=legacy", ".kestrova=file"},
                 {{"HOME", "{root}"}},
                 "{root}/.dravenmill", {},
                 "Kestrova: could not merge {root}/.kestrova into {root}/.dravenmill: not a directory; "
                 "using {root}/.dravenmill\n"},
        HomeCase{"NewNameIsALinkToAFolder",
                 {".dravenmill/x=legacy", ".kestrova->real", "real/"},
                 {{"HOME", "{root}"}},
                 "{root}/.dravenmill", {},
                 "Kestrova: could not merge {root}/.kestrova into {root}/.dravenmill: not a directory; "
                 "using {root}/.dravenmill\n"},
        HomeCase{"EarlierNameAlreadyALink",
                 {".dravenmill->.kestrova", ".kestrova/x=1"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova", {}, ""},
        HomeCase{"EarlierNameLinksToARealFolder",
                 {".dravenmill->real", "real/x=1"},
                 {{"HOME", "{root}"}},
                 "{root}/.kestrova", {}, ""},
        HomeCase{"EarlierNameIsAFile", {".dravenmill=file"}, {{"HOME", "{root}"}}, "{root}/.kestrova", {}, ""},
        // A clash deep inside fails the whole merge: nothing is rolled back and the earlier folder is used.
        HomeCase{"FailedNestedMoveStopsTheMerge",
                 {".dravenmill/d/" + long_name + "=legacy", ".kestrova/d/" + long_name + "=new"},
                 {{"HOME", "{root}"}},
                 "{root}/.dravenmill", {},
                 "Kestrova: could not merge {root}/.kestrova into {root}/.dravenmill: File name too long; "
                 "using {root}/.dravenmill\n"},
        HomeCase{"UnsetHomeFallsBackToUserProfile",
                 {".dravenmill/x=legacy", ".dravenmill/sub/y=1"},
                 {{"HOME", "/tmp/\xC0\x80"}, {"USERPROFILE", "{root}"}},
                 "{root}/.kestrova", only_legacy_after, ""}),
    [](const testing::TestParamInfo<HomeCase>& p) { return std::string(p.param.name); });

// Relative homes are anchored to the current folder at resolution time.
class RelativeDataHome : public testing::Test {
protected:
    void SetUp() override {
        // The current folder belongs to the whole process, so it is saved for TearDown to restore.
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        // Read back after the switch, since the system may report the folder with links in its
        // path resolved, and the expected paths must be built on that form.
        cwd_ = fs::current_path();
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time `dir_` goes.
    void TearDown() override { fs::current_path(previous_); }

    support::TempDir dir_;
    fs::path previous_;
    fs::path cwd_;
};

TEST_F(RelativeDataHome, EmptyHomeMeansTheCurrentFolder) {
    // With an earlier folder in place, the test also shows that the migration works on the
    // anchored path and not just that the returned text is right.
    build(cwd_, {".dravenmill/x=legacy"});
    std::ostringstream messages;

    const fs::path home = compute(environment({{"HOME", ""}}), messages);

    EXPECT_EQ(home, cwd_ / ".kestrova");
    EXPECT_TRUE(home.is_absolute());
    EXPECT_EQ(snapshot(cwd_), completed({".dravenmill->.kestrova", ".kestrova/", ".kestrova/x=legacy"}));
    EXPECT_EQ(messages.str(), "");
}

TEST_F(RelativeDataHome, RelativeValuesBecomeAbsolute) {
    // Values are joined to the current folder but not normalized: "./data/../old" loses its
    // leading "." and keeps "data/..", which could lead elsewhere if `data` were a link. Path
    // equality compares element by element, so a shortened path would fail.
    const std::pair<std::map<std::string, std::string>, fs::path> cases[] = {
        {{}, cwd_ / ".kestrova"},  // no HOME and no USERPROFILE: "."
        {{{"KESTROVA_HOME", " data/home "}}, cwd_ / "data/home"},
        {{{"DRAVENMILL_HOME", "./data/../old"}}, cwd_ / "data/../old"},
        {{{"HOME", "user"}}, cwd_ / "user/.kestrova"},
    };
    for (const auto& [variables, expected] : cases) {
        std::ostringstream messages;
        EXPECT_EQ(compute(environment(variables), messages), expected);
        EXPECT_EQ(messages.str(), "");
    }
    EXPECT_EQ(snapshot(cwd_), Tree{});  // the folder is never created here
}

// The answers are compared with each other and not with the folder set here, so the test holds
// even if something else in the process asked for the value first.
TEST(DataHomeCache, EveryCallerSeesTheFirstValue) {
    support::TempDir dir;
    ::setenv("KESTROVA_HOME", dir.path().c_str(), 1);
    // Sized before the threads start and not resized afterwards: each thread writes its own
    // element, so no lock is needed.
    std::vector<fs::path> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&seen, i] { seen[i] = app::data_home::home(); });
    }
    // All threads must have ended before setenv runs again, as changing the environment while
    // another thread reads it is a data race.
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::setenv("KESTROVA_HOME", (dir / "changed").c_str(), 1);
    // The variable now names another folder, so an answer equal to the earlier ones shows that the
    // value is kept and not worked out again.
    const fs::path later = app::data_home::home();
    ::unsetenv("KESTROVA_HOME");

    EXPECT_TRUE(later.is_absolute());
    for (const fs::path& path : seen) {
        EXPECT_EQ(path, later);
    }
}

}  // namespace
