/*
 * Saves pictures from data and web addresses into a temporary Downloads folder, then compares the
 * events sent, the files left behind and, for web addresses, the requests a loopback server
 * received. Most tests call save_image_now and read the recorded events as soon as it returns; the
 * concurrent test uses save_image and has to wait for its events first. A host filter returning
 * true refuses a host. The default one refuses loopback, so a test that expects a loopback server
 * to be asked must pass its own filter.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "browser/browser_events.h"
#include "browser/image_save.h"
#include "home_fixture.h"
#include "shell/events.h"
#include "support/log_capture.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace browser_menu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pages' side: every download event, in order.
class RecordingEvents final : public shell::EventEmitter {
public:
    // May be called from several saves at once, hence the lock. Storing the ordered payload as
    // plain json drops the key order, so comparisons with the expected events depend on keys and
    // values only.
    void emit(std::string event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(event, browser::kDownloadEvent);
        payloads_.push_back(std::move(payload));
        changed_.notify_all();
    }

    // Downloads are announced to all windows, so an event for a single one fails the test.
    // ADD_FAILURE records that without interrupting the save.
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json) override {
        ADD_FAILURE() << event << " sent to the window " << window_label << " only";
        return {};
    }

    // Returns a copy made under the lock, so a caller can go through it while other saves still
    // add events.
    std::vector<nlohmann::json> payloads() const {
        std::lock_guard lock(mutex_);
        return payloads_;
    }

    // Waits until `count` events came; false when they did not in time.
    bool wait_for(std::size_t count) const {
        // The count is checked before the first wait, so events that came earlier are not missed.
        // The lock is released while waiting, which lets emit() in; the 30 seconds are spent only
        // when events fail to come.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return payloads_.size() >= count; });
    }

private:
    // Mutable because the const readers have to lock and wait too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<nlohmann::json> payloads_;
};

// The id is fixed, so a save checked with this helper has to be started for "view-1".
nlohmann::json event(const std::string& url, const fs::path& path, const std::string& state) {
    return {{"id", "view-1"}, {"url", url}, {"path", path.string()}, {"state", state}};
}

// Compared with the whole recording, this also rules out extra or repeated events. Both events
// carry the same path, so the final file name must be settled before "started" is sent.
std::vector<nlohmann::json> outcome(const std::string& url, const fs::path& path, const std::string& last) {
    return {event(url, path, "started"), event(url, path, last)};
}

// A file that can't be opened reads as an empty string, so a check for empty contents does not
// prove that the file exists.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file names left in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // Lists whatever is in the folder, so a forgotten ".part" file or reserved name shows up in
    // the comparisons.
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; the expected lists are written in sorted order.
    std::ranges::sort(names);
    return names;
}

// Only this test's loopback servers may be reached: every other host is refused.
HostFilter only(std::string allowed) {
    return [allowed = std::move(allowed)](std::string_view host) { return host != allowed; };
}

// Lifts the check, to show that an address refused before could in fact be reached.
bool refuse_nothing(std::string_view) { return false; }

// Not a real picture: the bytes only need to come back unchanged, every byte value included.
std::string picture_bytes() {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 4096; ++i) {
        // 7 shares no factor with 256, so each run of 256 steps yields every byte value once, and
        // 4096 steps make 16 such runs. Zero bytes and line ends are among them, which would
        // expose text handling.
        bytes.push_back(static_cast<char>(i * 7));
    }
    return bytes;
}

support::LoopbackResponse picture(std::string bytes) {
    return {.status = 200, .reason = "OK", .headers = {{"Content-Type", "image/png"}}, .body = std::move(bytes)};
}

TEST(ImageSave, DataUrlsAreDecodedIntoTheDownloadsFolder) {
    const std::string png = picture_bytes();
    const struct {
        std::string address;
        std::string file;
        std::optional<std::string> bytes;  // nothing: the save fails and leaves no file
    } cases[] = {
        {"data:image/png;base64," + base::base64::encode(png), "image.png", png},
        {"data:image/jpeg;base64," + base::base64::encode("\xff\xd8\xff"), "image.jpg", "\xff\xd8\xff"},
        {"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'>%20</svg>", "image.svg",
         "<svg xmlns='http://www.w3.org/2000/svg'>%20</svg>"},
        {"data:image/png;base64", "image.png", std::nullopt},
        {"data:image/png;base64,aGVsbG8", "image.png", std::nullopt},
        {"data:image/png;base64,aGVs bG8=", "image.png", std::nullopt},
    };
    for (const auto& c : cases) {
        // The encoded picture alone is 5472 characters long, so the trace shows just the start of
        // the address.
        SCOPED_TRACE(c.address.substr(0, 40));
        browser_test::Home home;
        RecordingEvents events;
        save_image_now(events, "view-1", c.address, home.env());
        const fs::path file = home.downloads / c.file;
        // The events carry "data:image" in place of the address, which keeps the payload out of
        // them. A failed save still reports "started" and the path it had chosen.
        EXPECT_EQ(events.payloads(), outcome("data:image", file, c.bytes ? "done" : "failed"));
        if (c.bytes) {
            EXPECT_EQ(read(file), *c.bytes);
            EXPECT_EQ(names_in(home.downloads), std::vector<std::string>{c.file});
        } else {
            EXPECT_TRUE(names_in(home.downloads).empty());
        }
    }
}

TEST(ImageSave, WebImagesAreFetchedIntoTheDownloadsFolder) {
    browser_test::Home home;
    support::ScriptedHttpServer server;
    const std::string png = picture_bytes();
    server.respond("/pictures/photo%20one.png", picture(png));
    RecordingEvents events;
    // The escape stays as written on both sides: the server is asked for "photo%20one.png" and the
    // file gets that very name, with no space decoded into it.
    const std::string url = server.base_url() + "/pictures/photo%20one.png";

    save_image_now(events, "view-1", url, home.env(), only("127.0.0.1"));

    const fs::path file = home.downloads / "photo%20one.png";
    EXPECT_EQ(events.payloads(), outcome(url, file, "done"));
    EXPECT_EQ(read(file), png);
    EXPECT_EQ(names_in(home.downloads), std::vector<std::string>{"photo%20one.png"});
}

// The error responses have bodies too, and those must not be stored as pictures. In the last case
// the status is 200 and the transfer breaks off midway, so a good status alone must not count as
// success.
TEST(ImageSave, AFailedFetchLeavesNeitherThePartialFileNorTheDestination) {
    const struct {
        const char* what;
        support::LoopbackResponse response;
    } cases[] = {
        {"not found", {.status = 404, .reason = "Not Found", .body = "no such picture"}},
        {"server error", {.status = 500, .reason = "Internal Server Error", .body = "broken"}},
        {"cut short", {.status = 200, .reason = "OK", .body = "the first part", .filler_bytes = 100000, .cut_short = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser_test::Home home;
        support::ScriptedHttpServer server;
        server.respond("/photo.png", c.response);
        RecordingEvents events;
        const std::string url = server.base_url() + "/photo.png";

        save_image_now(events, "view-1", url, home.env(), only("127.0.0.1"));

        EXPECT_EQ(events.payloads(), outcome(url, home.downloads / "photo.png", "failed"));
        EXPECT_TRUE(names_in(home.downloads).empty());
        // One request means that a failed fetch is not tried again.
        EXPECT_EQ(server.requests().size(), 1U);
    }
}

TEST(ImageSave, LocalHostsAreRefusedBeforeAnythingIsAsked) {
    browser_test::Home home;
    support::ScriptedHttpServer server;
    server.respond("/photo.png", picture("picture"));
    // Searches from the end because the scheme has a colon as well. The colon is kept, so the
    // result, such as ":8080", can be put straight after a host.
    const std::string port = server.base_url().substr(server.base_url().rfind(':'));
    // Covers loopback, private, link-local and unspecified addresses, in IPv4, IPv6 and
    // IPv4-mapped form. The decimal host is 127 * 2^24 + 1 = 2130706433, which is 127.0.0.1.
    const std::string addresses[] = {
        "http://127.0.0.1" + port + "/photo.png",
        "http://LocalHost" + port + "/photo.png",
        "http://localhost" + port + "/photo.png",
        "https://10.1.2.3/photo.png",
        "http://172.20.0.1/photo.png",
        "http://192.168.1.1/photo.png",
        "http://169.254.1.1/photo.png",
        "http://0.0.0.0" + port + "/photo.png",
        "http://[::1]" + port + "/photo.png",
        "http://[fe80::1]/photo.png",
        "http://[::ffff:127.0.0.1]" + port + "/photo.png",
        // Shorthands the URL parser writes out in full.
        "http://127.1" + port + "/photo.png",
        "http://2130706433" + port + "/photo.png",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        RecordingEvents events;
        // No filter is passed, so the default one is under test.
        save_image_now(events, "view-1", address, home.env());
        EXPECT_EQ(events.payloads(), outcome(address, home.downloads / "photo.png", "failed"));
        EXPECT_TRUE(names_in(home.downloads).empty());
    }
    // Looked at once after the loop, since one server stands behind all the addresses that carry
    // its port.
    EXPECT_TRUE(server.requests().empty());
}

// A page's picture may redirect anywhere: every hop is judged by the address it connects to.
TEST(ImageSave, ARedirectToARefusedAddressIsNotFollowed) {
    browser_test::Home home;
    support::ScriptedHttpServer server;
    // This is a loopback address as well, but its text differs from the one allowed below, so the
    // filter refuses it.
    support::ScriptedHttpServer inside("127.0.0.2");  // stands in for a service of the local network
    inside.respond("/secret.png", picture("private"));
    server.respond("/photo.png",
                   {.status = 302, .reason = "Found", .headers = {{"Location", inside.base_url() + "/secret.png"}}});
    server.respond("/elsewhere.png",
                   {.status = 302, .reason = "Found", .headers = {{"Location", "/photo%20two.png"}}});
    server.respond("/photo%20two.png", picture("public"));

    RecordingEvents events;
    const std::string url = server.base_url() + "/photo.png";
    save_image_now(events, "view-1", url, home.env(), only("127.0.0.1"));

    // The file is named after the address first asked for, not after the redirect's target.
    EXPECT_EQ(events.payloads(), outcome(url, home.downloads / "photo.png", "failed"));
    EXPECT_TRUE(names_in(home.downloads).empty());
    // The hop must be refused before a request goes out; a failed save alone would not show that.
    EXPECT_TRUE(inside.requests().empty());

    // A redirect to an allowed address is followed.
    RecordingEvents followed;
    const std::string elsewhere = server.base_url() + "/elsewhere.png";
    save_image_now(followed, "view-1", elsewhere, home.env(), only("127.0.0.1"));
    // Again the first address gives the name: "elsewhere.png", although the bytes come from
    // "photo%20two.png".
    EXPECT_EQ(followed.payloads(), outcome(elsewhere, home.downloads / "elsewhere.png", "done"));
    EXPECT_EQ(read(home.downloads / "elsewhere.png"), "public");
}

// A name the literal check lets pass (it is not "localhost") is still refused by the address
// it resolves to: names under "localhost" resolve to this machine.
TEST(ImageSave, ANameThatResolvesToThisMachineIsRefusedWhenConnecting) {
    browser_test::Home home;
    support::ScriptedHttpServer server;
    server.respond("/photo.png", picture("picture"));
    const std::string port = server.base_url().substr(server.base_url().rfind(':'));
    const std::string url = "http://photos.localhost" + port + "/photo.png";

    RecordingEvents refused;
    save_image_now(refused, "view-1", url, home.env());
    EXPECT_EQ(refused.payloads(), outcome(url, home.downloads / "photo.png", "failed"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(names_in(home.downloads).empty());

    // The same address is reachable: only the check kept it out.
    RecordingEvents allowed;
    save_image_now(allowed, "view-1", url, home.env(), refuse_nothing);
    // The plain name is free again, which shows that the refused save gave up its reservation;
    // otherwise this would be "photo (1).png".
    EXPECT_EQ(allowed.payloads(), outcome(url, home.downloads / "photo.png", "done"));
    EXPECT_EQ(server.requests().size(), 1U);
}

// The machine's addresses a server can listen on, other than loopback, as text: link-local
// addresses need an interface named with them, and loopback is tested above.
std::vector<std::string> own_routable_addresses() {
    std::vector<std::string> texts;
    for (const browser::IpAddress& address : browser::this_machines_addresses()) {
        // Addresses are 16 bytes long. An IPv4 one is stored in mapped form: ten zero bytes, two
        // of 0xff, then its four bytes from index 12 on.
        const bool v4 = std::all_of(address.begin(), address.begin() + 10, [](auto byte) { return byte == 0; }) &&
                        address[10] == 0xff && address[11] == 0xff;
        // Filled with zeros, so an address that can't be converted leaves an empty text, which is
        // skipped below. The size suits both families.
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (v4) {
            ::inet_ntop(AF_INET, address.data() + 12, text.data(), text.size());
        } else {
            ::inet_ntop(AF_INET6, address.data(), text.data(), text.size());
        }
        const std::string written(text.data());
        const bool loopback = written.starts_with("127.") || written == "::1";
        // Matches fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf
        // match and fec0 does not.
        const bool link_local = !v4 && address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
        // An address listed more than once is taken once, so it is not tested twice.
        if (!written.empty() && !loopback && !link_local &&
            std::ranges::find(texts, written) == texts.end()) {
            texts.push_back(written);
        }
    }
    return texts;
}

// A page names a picture at this machine's own address on another interface, where services
// that trust the local network listen: it is refused whatever range the address is in, both
// by the machine's list alone and by the full check; nothing is asked of it.
TEST(ImageSave, ThisMachinesOwnAddressesAreRefused) {
    const std::vector<std::string> addresses = own_routable_addresses();
    if (addresses.empty()) {
        GTEST_SKIP() << "this machine has no address other than loopback and link-local ones";
    }
    // Asks the machine's list and nothing else. Without this second filter, an address in a
    // private range could be refused for its range and hide a gap in the list.
    const HostFilter own_only = [](std::string_view host) { return browser::is_one_of(host, browser::this_machines_addresses()); };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        browser_test::Home home;
        support::ScriptedHttpServer inside(address);
        inside.respond("/secret.png", picture("private"));
        const std::string url = inside.base_url() + "/secret.png";

        RecordingEvents refused;
        save_image_now(refused, "view-1", url, home.env());
        EXPECT_EQ(refused.payloads(), outcome(url, home.downloads / "secret.png", "failed"));
        RecordingEvents refused_as_own;
        save_image_now(refused_as_own, "view-1", url, home.env(), own_only);
        EXPECT_EQ(refused_as_own.payloads(), outcome(url, home.downloads / "secret.png", "failed"));
        EXPECT_TRUE(inside.requests().empty());
        EXPECT_TRUE(names_in(home.downloads).empty());

        // The address is reachable: only the check kept it out.
        RecordingEvents allowed;
        save_image_now(allowed, "view-1", url, home.env(), refuse_nothing);
        // Two refused saves came before, yet the name has no number: neither left its reservation
        // behind.
        EXPECT_EQ(allowed.payloads(), outcome(url, home.downloads / "secret.png", "done"));
        EXPECT_EQ(inside.requests().size(), 1U);
    }
}

// A picture larger than the bound fails as soon as that is known, whether the server announces
// its length or not, and nothing of it stays; one of exactly the bound is saved. The program's
// own saves take 64 MiB.
TEST(ImageSave, APictureOverTheBoundFailsAndLeavesNothing) {
    EXPECT_EQ(kMaxImageBytes, std::size_t{64} << 20);
    // A small bound passed to the save keeps the test from moving 64 MiB; the default is only
    // compared with its value above.
    constexpr std::size_t kBound = 4096;
    const struct {
        const char* what;
        support::LoopbackResponse response;
        bool saved;
    } cases[] = {
        {"announced", {.status = 200, .reason = "OK", .body = "\x89PNG", .filler_bytes = 100000}, false},
        {"unannounced", {.status = 200, .reason = "OK", .body = "\x89PNG", .filler_bytes = 100000, .no_length = true},
         false},
        {"one byte over", {.status = 200, .reason = "OK", .body = std::string(kBound + 1, 'p'), .no_length = true},
         false},
        {"exactly the bound", {.status = 200, .reason = "OK", .body = std::string(kBound, 'p'), .no_length = true},
         true},
    };
    // With a length announced, the size is known before the body; without one, it shows only as
    // bytes arrive. The last two rows mark the edge: 4097 bytes fail and 4096 are saved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser_test::Home home;
        support::ScriptedHttpServer server;
        server.respond("/huge.png", c.response);
        support::LogCapture log;
        RecordingEvents events;
        const std::string url = server.base_url() + "/huge.png";

        save_image_now(events, "view-1", url, home.env(), only("127.0.0.1"), kBound);

        const fs::path file = home.downloads / "huge.png";
        EXPECT_EQ(events.payloads(), outcome(url, file, c.saved ? "done" : "failed"));
        if (c.saved) {
            EXPECT_EQ(read(file), c.response.body);
        } else {
            EXPECT_TRUE(names_in(home.downloads).empty());
            // The message is built from the bound in use, 4096 bytes being 4 KiB. Checking it
            // proves that the save failed for its size and not for another reason.
            EXPECT_NE(log.text().find("image not saved: the image is larger than 4 KiB"), std::string::npos)
                << log.text();
        }
    }

    browser_test::Home home;
    RecordingEvents events;
    // The bound holds for data addresses too: this payload decodes to 4097 bytes. The filter is
    // spelled out in the call only because the bound comes after it.
    const std::string data = "data:image/png;base64," + base::base64::encode(std::string(kBound + 1, 'p'));
    save_image_now(events, "view-1", data, home.env(), browser::is_refused_host, kBound);
    EXPECT_EQ(events.payloads(), outcome("data:image", home.downloads / "image.png", "failed"));
    EXPECT_TRUE(names_in(home.downloads).empty());
}

TEST(ImageSave, ExistingFilesAreNeverReplacedNorRemoved) {
    browser_test::Home home;
    support::ScriptedHttpServer server;
    server.respond("/photo.png", picture("new picture"));
    server.respond("/missing.png", {.status = 404, .reason = "Not Found"});
    // Each temporary stream is closed at the end of its statement, so the contents are on disk
    // before the first save starts.
    std::ofstream(home.downloads / "photo.png") << "the user's photo";
    std::ofstream(home.downloads / "missing.png") << "the user's other photo";
    std::ofstream(home.downloads / "missing (1).png.part") << "someone's partial file";
    std::ofstream(home.downloads / "image.png") << "the user's image";

    // A taken name: the next free one, named in the events.
    RecordingEvents saved;
    const std::string url = server.base_url() + "/photo.png";
    save_image_now(saved, "view-1", url, home.env(), only("127.0.0.1"));
    EXPECT_EQ(saved.payloads(), outcome(url, home.downloads / "photo (1).png", "done"));
    EXPECT_EQ(read(home.downloads / "photo (1).png"), "new picture");

    // Failures remove only what they made: the reserved name, never the files already there
    // (a partial file of that name included).
    RecordingEvents failed;
    const std::string missing = server.base_url() + "/missing.png";
    save_image_now(failed, "view-1", missing, home.env(), only("127.0.0.1"));
    EXPECT_EQ(failed.payloads(), outcome(missing, home.downloads / "missing (1).png", "failed"));
    RecordingEvents broken;
    // "!" is not in the base64 alphabet, so decoding fails after the name "image (1).png" has been
    // chosen.
    save_image_now(broken, "view-1", "data:image/png;base64,!", home.env());
    EXPECT_EQ(broken.payloads(), outcome("data:image", home.downloads / "image (1).png", "failed"));

    // The full listing shows both halves of the rule: "photo (1).png" is the only addition, and
    // the names reserved by the two failed saves are gone.
    EXPECT_EQ(names_in(home.downloads),
              (std::vector<std::string>{"image.png", "missing (1).png.part", "missing.png", "photo (1).png", "photo.png"}));
    EXPECT_EQ(read(home.downloads / "photo.png"), "the user's photo");
    EXPECT_EQ(read(home.downloads / "missing.png"), "the user's other photo");
    EXPECT_EQ(read(home.downloads / "missing (1).png.part"), "someone's partial file");
    EXPECT_EQ(read(home.downloads / "image.png"), "the user's image");
}

// A destination may be absent or an empty regular file, as a reservation leaves it. Content means
// that somebody else has written there, and a link is refused even when the file it leads to is
// empty.
TEST(ImageFetch, OnlyAnEmptyReservationIsReplaced) {
    const struct {
        const char* what;
        std::optional<std::string> there;  // nothing: no file at the destination
        bool link = false;
        bool stored;
    } cases[] = {
        {"nothing there", std::nullopt, false, true},
        {"the empty reservation", "", false, true},
        {"a file with content", "the user's file", false, false},
        {"a link to an empty file", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir folder;
        const fs::path destination = folder / "image.png";
        // For the link row the content goes into a separate file, so the checks below can tell a
        // replaced link from a file written through it.
        const fs::path target = c.link ? folder / "elsewhere" : destination;
        if (c.there) {
            std::ofstream(target) << *c.there;
        }
        if (c.link) {
            fs::create_symlink(target, destination);
        }

        EXPECT_EQ(fetch_to("data:image/png;base64,aGk=", destination), c.stored);

        // The partial file takes the destination's name plus ".part" and must be gone whether or
        // not the picture was stored.
        EXPECT_FALSE(fs::exists(folder / "image.png.part"));
        EXPECT_EQ(fs::is_symlink(destination), c.link);
        if (c.stored) {
            EXPECT_EQ(read(destination), "hi");
        } else {
            // Both refused rows have contents to compare, so the optional holds a value here.
            EXPECT_EQ(read(target), *c.there);
        }
    }
}

TEST(ImageSave, SavesStartedTogetherGetAFileEach) {
    browser_test::Home home;
    auto events = std::make_shared<RecordingEvents>();
    const std::string png = picture_bytes();
    const std::string address = "data:image/png;base64," + base::base64::encode(png);
    constexpr std::size_t kSaves = 4;
    for (std::size_t i = 0; i < kSaves; ++i) {
        save_image(events, "view-1", address, home.env());
    }
    // Each save sends two events, so four saves make eight. The assertion ends the test if some
    // are missing, as the checks below need all saves finished.
    ASSERT_TRUE(events->wait_for(2 * kSaves));

    // A set, so two saves reporting the same path would leave fewer than four entries.
    std::set<std::string> done;
    for (const auto& payload : events->payloads()) {
        if (payload.at("state") == "done") {
            done.insert(payload.at("path").get<std::string>());
        }
    }
    EXPECT_EQ(done.size(), kSaves);
    // Names are taken without gaps, but which save gets which one is left open.
    EXPECT_EQ(names_in(home.downloads),
              (std::vector<std::string>{"image (1).png", "image (2).png", "image (3).png", "image.png"}));
    for (const auto& path : done) {
        EXPECT_EQ(read(path), png) << path;
    }
}

}  // namespace
}  // namespace browser_menu
