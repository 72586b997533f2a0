#include "browser/page_capture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/runtime.h"
#include "base/text.h"
#include "base/url.h"
#include "browser/browser_label.h"
#include "browser/browser_state.h"
#include "browser/downloads.h"
#include "shell/answer_in_time.h"
#include "shell/main_thread.h"

namespace browser {
namespace {

using namespace std::chrono_literals;

constexpr auto kEvalTimeout = 8s;
constexpr auto kSnapshotTimeout = 2s;
constexpr auto kScreenshotTimeout = 20s;

constexpr std::string_view kNotOpen = "browser is not open";
constexpr std::string_view kNoPicture = "couldn't capture the page";

// A page may be made as large as it likes: a picture of it beyond this would cost the program
// gigabytes while it is drawn, copied and encoded.
constexpr shell::PictureBound kScreenshotBound{.side = 16384, .area = std::int64_t{64} * 1024 * 1024};

std::string too_large_to_capture(shell::PictureSize size) {
    return fmt::format("the page is too large to capture: {} × {} pixels (at most {} on a side and {} in all)",
                       size.width, size.height, kScreenshotBound.side, kScreenshotBound.area);
}

template <class T>
using Slot = std::shared_ptr<shell::AnswerSlot<T>>;

// The view of an id as the list of open views has it.
struct FoundView {
    std::string label;
    // The address it showed when the call was made; empty before its first page.
    std::string url;
};

// Read from the state any thread may read.
base::Result<FoundView> find_view(const BrowserRef& browser, std::string_view id) {
    auto label = label_for(id);
    if (!label) {
        return base::fail(std::move(label.error()));
    }
    auto view = browser.state->open.find(*label);
    if (!view) {
        return base::fail(std::string(kNotOpen));
    }
    return FoundView{.label = std::move(*label), .url = std::move(view->url)};
}

// On the main thread: hands the views and the slot for the outcome to `start`, for the view
// `label`, which sends the outcome at once or from a completion it starts; `silence` says what
// the slot answers after `timeout` or when it is dropped unanswered. A view closed meanwhile is
// "not open".
template <class T, class Start>
void start_in_time(const BrowserRef& browser, const std::string& label, std::chrono::steady_clock::duration timeout,
                   shell::Silence silence, Answer<T> done, Start start) {
    const Slot<T> slot = shell::answer_in_time<T>(timeout, silence, std::move(done));
    const auto owner = browser.views.lock();
    shell::ChildWebViews* views = owner ? owner->existing_views_on_main() : nullptr;
    if (views == nullptr || !views->exists_on_main(label)) {
        slot->send(base::fail(std::string(kNotOpen)));
        return;
    }
    // The slot stays here too: a start that fails before handing it on answers itself.
    if (auto started = start(*views, label, slot); !started) {
        slot->send(base::fail(std::move(started.error())));
    }
}

// A screenshot's file, made empty before the capture and kept until the call answers: it goes
// again unless a picture was written into it, whichever way the capture ends (no picture, a
// closed view, a main loop that ended with the work still queued, a picture too late).
class ReservedFile {
public:
    explicit ReservedFile(std::filesystem::path path) : path_(std::move(path)) {}
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile() { browser::release_unused_download(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

void browser_eval(const BrowserRef& browser, std::string_view id, std::string script, Answer<std::string> done) {
    auto view = find_view(browser, id);
    if (!view) {
        done(base::fail(std::move(view.error())));
        return;
    }
    start_in_time<std::string>(
        browser, view->label, kEvalTimeout, {.timed_out = "the page didn't answer", .cancelled = "cancelled"},
        std::move(done),
        [script = std::move(script)](shell::ChildWebViews& views, const std::string& label, const Slot<std::string>& slot) {
            return views.evaluate_value_on_main(label, script, [slot](base::Result<std::optional<std::string>> json) {
                // A script that threw is no failure of the call: it just has no value.
                slot->send(json ? json->value_or(std::string()) : std::string());
            });
        });
}

}  // namespace browser

namespace browser_profile {

using browser::Answer;
using browser::Slot;

nlohmann::ordered_json to_json(const PageSecurity& security) {
    nlohmann::ordered_json json;
    json["https"] = security.https;
    json["onlySecureContent"] =
        security.only_secure_content ? nlohmann::ordered_json(*security.only_secure_content) : nullptr;
    json["private"] = security.private_view;
    return json;
}

void browser_snapshot(const browser::BrowserRef& browser, std::string_view id, Answer<std::string> done) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        done(base::fail(std::move(view.error())));
        return;
    }
    browser::start_in_time<std::string>(
        browser, view->label, browser::kSnapshotTimeout,
        {.timed_out = "snapshot timed out", .cancelled = "snapshot cancelled"}, std::move(done),
        [](shell::ChildWebViews& views, const std::string& label, const Slot<std::string>& slot) {
            return views.snapshot_on_main(label, shell::SnapshotRegion::visible, shell::ImageFormat::jpeg,
                                          [slot](std::optional<std::string> jpeg) {
                                              if (jpeg) {
                                                  slot->send(std::move(*jpeg));
                                              } else {
                                                  slot->send(base::fail(std::string(browser::kNoPicture)));
                                              }
                                          });
        });
}

namespace {

using Outcome = base::SendOnce<base::Result<std::string>>;

// The capture's answer: the picture goes to the blocking pool, which writes it into its file (a
// failure removes the file) and then answers with the file's path.
Answer<std::string> save_on_pool(std::unique_ptr<browser::ReservedFile> reserved, std::shared_ptr<Outcome> outcome) {
    return [reserved = std::move(reserved), outcome](base::Result<std::string> png) mutable {
        const auto refusal = base::runtime()
                                 .spawn_blocking([reserved = std::move(reserved), png = std::move(png), outcome]() mutable {
                                     const std::filesystem::path path = reserved->path();
                                     if (png) {
                                         if (auto written = browser::fill_reserved_download(path, *png); !written) {
                                             png = base::fail(std::move(written.error()));
                                         }
                                     }
                                     reserved.reset();
                                     if (!png) {
                                         outcome->send(base::fail(std::move(png.error())));
                                         return;
                                     }
                                     outcome->send(base::text::from_utf8_lossy(path.string()));
                                 })
                                 .refusal();
        if (refusal) {
            outcome->send(base::fail(*refusal));
        }
    };
}

}  // namespace

void browser_screenshot(const browser::BrowserRef& browser, std::string_view id, bool full_page,
                        std::string_view name, Answer<std::string> done) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        done(base::fail(std::move(view.error())));
        return;
    }
    auto path = browser::reserve_download_path(name, browser.env);
    if (!path) {
        done(base::fail(std::move(path.error())));
        return;
    }
    static constexpr shell::Silence kSilence{.timed_out = "screenshot timed out", .cancelled = "screenshot cancelled"};
    // Answers "cancelled" too when the main loop ends with the capture still queued.
    const auto outcome =
        std::make_shared<Outcome>(std::move(done), base::Result<std::string>(base::fail(std::string(kSilence.cancelled))));
    auto posted = shell::post_to_main([browser, view_label = std::move(view->label), full_page, outcome,
                                       reserved = std::make_unique<browser::ReservedFile>(*path)]() mutable {
        browser::start_in_time<std::string>(
            browser, view_label, browser::kScreenshotTimeout, kSilence, save_on_pool(std::move(reserved), outcome),
            [full_page](shell::ChildWebViews& views, const std::string& label, const Slot<std::string>& slot) {
                return views.bounded_snapshot_on_main(
                    label, full_page ? shell::SnapshotRegion::full_document : shell::SnapshotRegion::visible,
                    shell::ImageFormat::png, browser::kScreenshotBound, [slot](shell::BoundedSnapshot snapshot) {
                        if (snapshot.too_large) {
                            slot->send(base::fail(browser::too_large_to_capture(*snapshot.too_large)));
                        } else if (!snapshot.image) {
                            slot->send(base::fail(std::string(browser::kNoPicture)));
                        } else {
                            slot->send(std::move(*snapshot.image));
                        }
                    });
            });
    });
    if (!posted) {
        // The refused closure has gone with its file.
        outcome->send(base::fail(std::move(posted.error())));
    }
}

base::Result<PageSecurity> browser_page_security(const browser::BrowserRef& browser, std::string_view id) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    PageSecurity security;
    if (const auto parsed = base::Url::parse(view->url)) {
        security.https = parsed->scheme() == "https";
    }
    // A view closed meanwhile has no secure content to speak of.
    const auto owner = browser.views.lock();
    const shell::ChildWebViews* views = owner ? owner->existing_views_on_main() : nullptr;
    security.only_secure_content =
        views != nullptr && views->exists_on_main(view->label) && views->only_secure_content_on_main(view->label).value_or(false);
    security.private_view = is_private(*browser.state, view->label);
    return security;
}

}  // namespace browser_profile
