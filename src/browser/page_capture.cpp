#include "browser/page_capture.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/oneshot.h"
#include "base/text.h"
#include "base/url.h"
#include "browser/browser_label.h"
#include "browser/browser_state.h"
#include "browser/downloads.h"
#include "browser/once.h"
#include "shell/main_thread.h"

namespace browser {
namespace {

using namespace std::chrono_literals;

constexpr auto kEvalTimeout = 8s;
constexpr auto kSnapshotTimeout = 2s;
constexpr auto kScreenshotTimeout = 20s;
constexpr auto kSecurityTimeout = 3s;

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
using Sender = base::OneShotSender<base::Result<T>>;

// What the waiting side hears when no outcome arrives.
struct Silence {
    std::string_view cancelled;
    std::string_view timed_out;
};

// The view of an id as the list of open views has it.
struct FoundView {
    std::string label;
    // The address it showed when the call was made; empty before its first page.
    std::string url;
};

// Read without the main thread: an id that was never opened is refused at once, however busy
// that thread is.
base::Result<FoundView> find_view(const OffMainBrowser& browser, std::string_view id) {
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

// Posts `start` to the main thread for the view `label`, handing it the views and the sender
// of the outcome, which it sends at once or from a completion it starts; then waits up to
// `timeout`, counted from the posting. A view closed before the main thread came to it gets
// `when_closed`. The outer failure is the wait's own ("timed out" or "cancelled"); everything
// else is the inner result.
template <class T, class Start>
base::Result<base::Result<T>> post_and_wait(const OffMainBrowser& browser, std::string label,
                                            std::chrono::steady_clock::duration timeout, base::Result<T> when_closed,
                                            Start start) {
    auto [sender, receiver] = base::make_one_shot<base::Result<T>>();
    auto posted = shell::post_to_main([weak = browser.views, label = std::move(label), start = std::move(start),
                                       when_closed = std::move(when_closed), sender = std::move(sender)]() mutable {
        const auto owner = weak.lock();
        shell::ChildWebViews* views = owner ? owner->existing_views_on_main() : nullptr;
        if (views == nullptr || !views->exists_on_main(label)) {
            sender.send(std::move(when_closed));
            return;
        }
        // The sender stays here too: a start that fails before handing it on answers itself.
        if (auto started = start(*views, label, sender); !started) {
            sender.send(base::fail(std::move(started.error())));
        }
    });
    if (!posted) {
        return base::Result<T>(base::fail(std::move(posted.error())));
    }
    return receiver.wait_for(timeout);
}

// A wait's failure in the command's own words; other failures (a refused post) stay as they are.
template <class T>
base::Result<T> settle(base::Result<base::Result<T>> waited, Silence silence) {
    if (!waited) {
        if (waited.error() == base::kTimedOut) {
            return base::fail(std::string(silence.timed_out));
        }
        if (waited.error() == base::kCancelled) {
            return base::fail(std::string(silence.cancelled));
        }
        return base::fail(std::move(waited.error()));
    }
    return std::move(*waited);
}

// The completion's sender in a slot that delivers once, also when the engine calls twice.
template <class T>
std::shared_ptr<browser_profile::Once<base::Result<T>>> once(const Sender<T>& sender) {
    return std::make_shared<browser_profile::Once<base::Result<T>>>(sender);
}

// A screenshot's file, made empty before the capture and kept by the waiting side: it goes again
// unless a picture was written into it, whichever way the capture ends (no picture, a closed
// view, a main loop that ended with the work still queued, a picture too late).
class ReservedFile {
public:
    explicit ReservedFile(std::filesystem::path path) : path_(std::move(path)) {}
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile() { browser_profile::release_unused_download(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

base::Result<std::string> browser_eval(const OffMainBrowser& browser, std::string_view id, std::string script) {
    auto view = find_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    auto waited = post_and_wait<std::string>(
        browser, std::move(view->label), kEvalTimeout, base::fail(std::string(kNotOpen)),
        [script = std::move(script)](shell::ChildWebViews& views, const std::string& label,
                                     const Sender<std::string>& sender) {
            return views.evaluate_value_on_main(
                label, script, [slot = once(sender)](base::Result<std::optional<std::string>> json) {
                    // A script that threw is no failure of the call: it just has no value.
                    slot->send(json ? json->value_or(std::string()) : std::string());
                });
        });
    return settle(std::move(waited), {.cancelled = "cancelled", .timed_out = "the page didn't answer"});
}

}  // namespace browser

namespace browser_profile {

using browser::Sender;

nlohmann::ordered_json to_json(const PageSecurity& security) {
    nlohmann::ordered_json json;
    json["https"] = security.https;
    json["onlySecureContent"] =
        security.only_secure_content ? nlohmann::ordered_json(*security.only_secure_content) : nullptr;
    json["private"] = security.private_view;
    return json;
}

base::Result<std::string> browser_snapshot(const browser::OffMainBrowser& browser, std::string_view id) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    auto waited = browser::post_and_wait<std::string>(
        browser, std::move(view->label), browser::kSnapshotTimeout, base::fail(std::string(browser::kNotOpen)),
        [](shell::ChildWebViews& views, const std::string& label, const Sender<std::string>& sender) {
            return views.snapshot_on_main(label, shell::SnapshotRegion::visible, shell::ImageFormat::jpeg,
                                          [slot = browser::once(sender)](std::optional<std::string> jpeg) {
                                              if (jpeg) {
                                                  slot->send(std::move(*jpeg));
                                              } else {
                                                  slot->send(base::fail(std::string(browser::kNoPicture)));
                                              }
                                          });
        });
    return browser::settle(std::move(waited),
                           {.cancelled = "snapshot cancelled", .timed_out = "snapshot timed out"});
}

base::Result<std::string> browser_screenshot(const browser::OffMainBrowser& browser, std::string_view id,
                                             bool full_page, std::string_view name) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    auto path = reserve_download_path(name, browser.env);
    if (!path) {
        return base::fail(std::move(path.error()));
    }
    // The picture comes back to this side, which writes it only when it came in time: a capture
    // that answered a failure leaves no file.
    const browser::ReservedFile reserved(*path);
    auto waited = browser::post_and_wait<std::string>(
        browser, std::move(view->label), browser::kScreenshotTimeout, base::fail(std::string(browser::kNotOpen)),
        [full_page](shell::ChildWebViews& views, const std::string& label, const Sender<std::string>& sender) {
            return views.bounded_snapshot_on_main(
                label, full_page ? shell::SnapshotRegion::full_document : shell::SnapshotRegion::visible,
                shell::ImageFormat::png, browser::kScreenshotBound,
                [slot = browser::once(sender)](shell::BoundedSnapshot outcome) {
                    if (outcome.too_large) {
                        slot->send(base::fail(browser::too_large_to_capture(*outcome.too_large)));
                    } else if (!outcome.image) {
                        slot->send(base::fail(std::string(browser::kNoPicture)));
                    } else {
                        slot->send(std::move(*outcome.image));
                    }
                });
        });
    auto png = browser::settle(std::move(waited),
                               {.cancelled = "screenshot cancelled", .timed_out = "screenshot timed out"});
    if (!png) {
        return base::fail(std::move(png.error()));
    }
    if (auto written = fill_reserved_download(reserved.path(), *png); !written) {
        return base::fail(std::move(written.error()));
    }
    return base::text::from_utf8_lossy(path->string());
}

base::Result<PageSecurity> browser_page_security(const browser::OffMainBrowser& browser, std::string_view id) {
    auto view = browser::find_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    PageSecurity security;
    // Read before posting, from what the view last reported: a late main thread may leave the
    // content's security unknown, never the address's scheme wrong.
    if (const auto parsed = base::Url::parse(view->url)) {
        security.https = parsed->scheme() == "https";
    }
    auto waited = browser::post_and_wait<bool>(
        browser, view->label, browser::kSecurityTimeout, false,
        [](shell::ChildWebViews& views, const std::string& label, const Sender<bool>& sender) {
            sender.send(views.only_secure_content_on_main(label).value_or(false));
            return base::Status{};
        });
    if (waited) {
        if (!*waited) {
            return base::fail(std::move(waited->error()));
        }
        security.only_secure_content = **waited;
    }
    // After the wait, from the state any thread may read.
    security.private_view = is_private(*browser.state, view->label);
    return security;
}

}  // namespace browser_profile
