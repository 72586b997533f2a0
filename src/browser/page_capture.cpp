#include "browser/page_capture.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "base/oneshot.h"
#include "base/text.h"
#include "browser/browser_label.h"
#include "browser/browser_state.h"
#include "browser/downloads.h"
#include "browser/once.h"
#include "browser/parsed_url.h"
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

template <class T>
using Sender = base::OneShotSender<base::Result<T>>;

// What the waiting side hears when no outcome arrives.
struct Silence {
    std::string_view cancelled;
    std::string_view timed_out;
};

// Finds the view of `id` on the main thread and hands it, with the sender of the outcome, to
// `start`, which sends the outcome at once or from a completion it starts; then waits up to
// `timeout`. The outer failure is the wait's own ("timed out" or "cancelled"); everything else,
// the front's failures included, is the inner result.
template <class T, class Start>
base::Result<base::Result<T>> wait_on_view(const std::weak_ptr<BrowserViews>& browser, std::string_view id,
                                           std::chrono::steady_clock::duration timeout, Start start) {
    auto label = label_for(id);
    if (!label) {
        return base::Result<T>(base::fail(std::move(label.error())));
    }
    auto [sender, receiver] = base::make_one_shot<base::Result<T>>();
    auto posted = shell::post_to_main([weak = browser, label = std::move(*label),
                                       start = std::move(start), sender = std::move(sender)]() mutable {
        const auto views_owner = weak.lock();
        shell::ChildWebViews* views = views_owner ? views_owner->existing_views_on_main() : nullptr;
        if (views == nullptr || !views->exists_on_main(label)) {
            sender.send(base::fail(std::string(kNotOpen)));
            return;
        }
        // The sender stays here too: a start that fails before handing it on answers itself.
        if (auto started = start(*views_owner, *views, label, sender); !started) {
            sender.send(base::fail(std::move(started.error())));
        }
    });
    if (!posted) {
        return base::Result<T>(base::fail(std::move(posted.error())));
    }
    return receiver.wait_for(timeout);
}

constexpr Silence kScreenshotSilence{.cancelled = "screenshot cancelled", .timed_out = "screenshot timed out"};

// A wait's failure in the command's own words; other failures (a refused post) stay as they are.
std::string in_words(std::string error, Silence silence) {
    if (error == base::kTimedOut) {
        return std::string(silence.timed_out);
    }
    if (error == base::kCancelled) {
        return std::string(silence.cancelled);
    }
    return error;
}

template <class T>
base::Result<T> settle(base::Result<base::Result<T>> waited, Silence silence) {
    if (!waited) {
        return base::fail(in_words(std::move(waited.error()), silence));
    }
    return std::move(*waited);
}

// The completion's sender in a slot that delivers once, also when the engine calls twice.
template <class T>
std::shared_ptr<browser_profile::Once<base::Result<T>>> once(const Sender<T>& sender) {
    return std::make_shared<browser_profile::Once<base::Result<T>>>(sender);
}

// A screenshot's file, made empty before the capture: it goes again unless a picture was
// written into it, whichever way the capture ends (no picture, a closed view, a main loop that
// ended with the work still queued).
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

base::Result<std::string> browser_eval(const std::weak_ptr<BrowserViews>& browser, std::string_view id,
                                       std::string script) {
    auto waited = wait_on_view<std::string>(
        browser, id, kEvalTimeout,
        [script = std::move(script)](BrowserViews&, shell::ChildWebViews& views, const std::string& label, const Sender<std::string>& sender) {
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

base::Result<std::string> browser_snapshot(const std::weak_ptr<browser::BrowserViews>& browser,
                                           std::string_view id) {
    auto waited = browser::wait_on_view<std::string>(
        browser, id, browser::kSnapshotTimeout,
        [](browser::BrowserViews&, shell::ChildWebViews& views, const std::string& label,
           const Sender<std::string>& sender) {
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

base::Result<std::string> browser_screenshot(const std::weak_ptr<browser::BrowserViews>& browser,
                                             std::string_view id, bool full_page, std::string_view name) {
    auto label = browser::label_for(id);
    if (!label) {
        return base::fail(std::move(label.error()));
    }
    // Asked first, so that a view that is not open costs no file in Downloads. The Downloads
    // folder is looked up with the browser's environment, read on the main thread with it.
    auto open = shell::call_on_main(
        [weak = browser, label = *label]() -> std::optional<base::EnvLookup> {
            const auto owner = weak.lock();
            if (!owner || !owner->exists_on_main(label)) {
                return std::nullopt;
            }
            return owner->env();
        },
        browser::kScreenshotTimeout);
    if (!open) {
        return base::fail(browser::in_words(std::move(open.error()), browser::kScreenshotSilence));
    }
    if (!*open) {
        return base::fail(std::string(browser::kNotOpen));
    }
    auto path = reserve_download_path(name, **open);
    if (!path) {
        return base::fail(std::move(path.error()));
    }
    auto reserved = std::make_shared<browser::ReservedFile>(*path);
    auto waited = browser::wait_on_view<void>(
        browser, id, browser::kScreenshotTimeout,
        [reserved = std::move(reserved), full_page](browser::BrowserViews&, shell::ChildWebViews& views, const std::string& view_label,
                                                    const Sender<void>& sender) mutable {
            return views.snapshot_on_main(
                view_label, full_page ? shell::SnapshotRegion::full_document : shell::SnapshotRegion::visible,
                shell::ImageFormat::png,
                [slot = browser::once(sender), reserved = std::move(reserved)](std::optional<std::string> png) {
                    if (!png) {
                        slot->send(base::fail(std::string(browser::kNoPicture)));
                        return;
                    }
                    slot->send(fill_reserved_download(reserved->path(), *png));
                });
        });
    if (auto done = browser::settle(std::move(waited), browser::kScreenshotSilence); !done) {
        return base::fail(std::move(done.error()));
    }
    return base::text::from_utf8_lossy(path->string());
}

base::Result<PageSecurity> browser_page_security(const std::weak_ptr<browser::BrowserViews>& browser,
                                                 std::string_view id) {
    auto waited = browser::wait_on_view<PageSecurity>(
        browser, id, browser::kSecurityTimeout,
        [](browser::BrowserViews& owner, shell::ChildWebViews& views, const std::string& label,
           const Sender<PageSecurity>& sender) {
            PageSecurity security;
            if (const auto url = views.url_on_main(label)) {
                const auto parsed = browser::ParsedUrl::parse(*url);
                security.https = parsed && parsed->get(browser::UrlPart::scheme) == "https";
            }
            security.only_secure_content = views.only_secure_content_on_main(label).value_or(false);
            security.private_view = is_private(owner.state(), label);
            sender.send(security);
            return base::Status{};
        });
    PageSecurity security;
    if (waited) {
        if (!*waited) {
            return base::fail(std::move(waited->error()));
        }
        security = **waited;
    }
    // A main thread too busy to answer leaves the private mark unread: it is read here from the
    // views' own list, which any thread may read. Held only for that read, the views are not kept
    // alive across the wait, so it is never this worker that lets them go.
    if (!waited) {
        if (auto label = browser::label_for(id); label) {
            if (const auto owner = browser.lock()) {
                security.private_view = is_private(owner->state(), *label);
            }
        }
    }
    return security;
}

}  // namespace browser_profile
