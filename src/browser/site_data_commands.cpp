#include "browser/site_data_commands.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/send_once.h"
#include "browser/profile.h"
#include "shell/answer_in_time.h"
#include "shell/main_thread.h"

namespace browser_profile {
namespace {

using namespace std::chrono_literals;

constexpr auto kListTimeout = 10s;
constexpr auto kClearTimeout = 15s;

using Records = base::Result<std::vector<SiteDataRecord>>;
using Weak = std::weak_ptr<browser::BrowserViews>;
using RecordsSlot = std::shared_ptr<shell::AnswerSlot<std::vector<SiteDataRecord>>>;
using StatusSlot = std::shared_ptr<base::SendOnce<base::Status>>;
using Domains = std::vector<std::string>;

// Main thread: the shared store's records, with no cookies counted yet.
void list_records(const Weak& weak, const RecordsSlot& slot) {
    const auto browser = weak.lock();
    if (!browser) {
        return;  // the slot goes unanswered: "cancelled"
    }
    auto views = browser->views_on_main();
    if (!views) {
        slot->send(base::fail(std::move(views.error())));
        return;
    }
    // The answer is taken as Result&&: g++ 12 falsely reports a by-value copy's value as maybe
    // uninitialized (so too in with_cookies).
    (*views)->store_records_on_main(
        kSharedStore, [slot](base::Result<std::vector<shell::WebsiteDataRecord>>&& found) {
            if (!found) {
                slot->send(base::fail(std::move(found.error())));
                return;
            }
            std::vector<SiteDataRecord> rows;
            for (auto& record : *found) {
                rows.push_back({.site = std::move(record.name), .types = std::move(record.types)});
            }
            slot->send(std::move(rows));
        });
}

// Main thread: reads the cookies of a view on the shared store and hands them to `use`; a
// failure to find a view or to read its cookies goes to `failed`.
template <class Use, class Failed>
void with_cookies(const Weak& weak, Use use, Failed failed) {
    const auto browser = weak.lock();
    if (!browser) {
        return;  // the outcome's sender goes with `failed`, unanswered
    }
    auto label = profile_webview(*browser);
    if (!label) {
        failed(std::move(label.error()));
        return;
    }
    auto read = browser->existing_views_on_main()->cookies_on_main(
        *label, [failed, use = std::move(use), label = *label](base::Result<std::vector<shell::StoreCookie>>&& cookies) mutable {
            if (!cookies) {
                failed(std::move(cookies.error()));
                return;
            }
            use(label, std::move(*cookies));
        });
    if (!read) {
        failed(std::move(read.error()));
    }
}

// Main thread: hands the domains of the shared store's cookies to `done`, later; none when no
// view can be had or its cookies cannot be read.
void read_cookie_domains(const Weak& weak, std::move_only_function<void(Domains)> done) {
    const auto slot = std::make_shared<base::SendOnce<Domains>>(std::move(done), Domains{});
    with_cookies(
        weak,
        [slot](const std::string&, std::vector<shell::StoreCookie> cookies) {
            std::vector<std::optional<std::string>> found;
            for (const auto& cookie : cookies) {
                found.push_back(cookie.domain);
            }
            slot->send(cookie_domain_list(found));
        },
        [slot](std::string) { slot->send(Domains{}); });
}

// Main thread: the records the sites take go, or with no site every kind of data of the store.
void remove_records(const Weak& weak, const std::vector<std::string>& sites,
                    const std::shared_ptr<shell::AnswerSlot<void>>& slot) {
    const auto browser = weak.lock();
    if (!browser) {
        return;
    }
    if (sites.empty()) {
        remove_all(*browser, [slot] { slot->send(base::Status{}); });
        return;
    }
    auto views = browser->views_on_main();
    if (!views) {
        slot->send(base::fail(std::move(views.error())));
        return;
    }
    (*views)->remove_store_records_on_main(
        kSharedStore, [sites](std::string_view name) { return taken_by_clear(name, sites); },
        [slot](base::Status removed) { slot->send(std::move(removed)); });
}

// Main thread: deletes the cookies the sites take (every cookie with no site), all at once; the
// outcome comes when every deletion has answered, so a list that follows sees none of them. A
// cookie that cannot be deleted is passed over.
void clear_cookies(const Weak& weak, const std::vector<std::string>& sites, const StatusSlot& slot) {
    with_cookies(
        weak,
        [weak, sites, slot](const std::string& label, std::vector<shell::StoreCookie> cookies) {
            const auto browser = weak.lock();
            shell::ChildWebViews* views = browser ? browser->existing_views_on_main() : nullptr;
            if (views == nullptr) {
                return;  // the browser went: the outcome goes unanswered
            }
            // Answers the outcome when the last holder, the last deletion's completion, goes.
            const auto all_answered = std::shared_ptr<void>(nullptr, [slot](void*) { slot->send(base::Status{}); });
            for (const auto& cookie : cookies) {
                const std::string domain = cookie.domain.value_or("");
                if (sites.empty() || taken_by_clear(domain.starts_with('.') ? domain.substr(1) : domain, sites)) {
                    (void)views->delete_cookie_on_main(label, cookie, [all_answered](base::Status) {});
                }
            }
        },
        [slot](std::string error) { slot->send(base::fail(std::move(error))); });
}

// The helper view is the main thread's; from here its closing is only asked for.
void close_helper_later(const Weak& weak) {
    (void)shell::post_to_main([weak] {
        if (const auto browser = weak.lock()) {
            close_helper(*browser);
        }
    });
}

}  // namespace

void browser_site_data_list(const Weak& weak, SiteDataDone<std::vector<SiteDataRecord>> done) {
    const auto records = shell::answer_in_time<std::vector<SiteDataRecord>>(
        kListTimeout, {.timed_out = base::kTimedOut, .cancelled = base::kCancelled},
        [weak, done = std::move(done)](Records found) mutable {
            if (!found) {
                done(base::fail(std::move(found.error())));
                return;
            }
            read_cookie_domains(weak, [weak, found = std::move(*found), done = std::move(done)](Domains domains) mutable {
                close_helper_later(weak);
                done(site_data_rows(std::move(found), domains));
            });
        });
    list_records(weak, records);
}

void browser_site_data_clear(const Weak& weak, const std::vector<std::string>& sites, SiteDataDone<void> done) {
    auto normalised = normalised_sites(sites);
    const auto removal = shell::answer_in_time<void>(
        kClearTimeout, {.timed_out = base::kTimedOut, .cancelled = base::kCancelled},
        [weak, normalised, done = std::move(done)](base::Status removed) mutable {
            if (!removed) {
                done(base::fail(std::move(removed.error())));
                return;
            }
            const auto clearing = std::make_shared<base::SendOnce<base::Status>>(
                [weak, done = std::move(done)](base::Status cleared) mutable {
                    if (cleared) {
                        close_helper_later(weak);
                    }
                    done(std::move(cleared));
                },
                base::Status(base::fail("cookie clear cancelled")));
            clear_cookies(weak, normalised, clearing);
        });
    remove_records(weak, normalised, removal);
}

}  // namespace browser_profile
