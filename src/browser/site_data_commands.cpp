#include "browser/site_data_commands.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/oneshot.h"
#include "browser/once.h"
#include "browser/profile.h"
#include "shell/main_thread.h"

namespace browser_profile {
namespace {

using namespace std::chrono_literals;

constexpr auto kListTimeout = 10s;
constexpr auto kClearTimeout = 15s;

using Records = base::Result<std::vector<SiteDataRecord>>;
using Weak = std::weak_ptr<browser::BrowserViews>;

template <class T>
std::shared_ptr<Once<T>> once(base::OneShotSender<T> sender) {
    return std::make_shared<Once<T>>(std::move(sender));
}

// The one value `step` sends from the main thread, waited for without a time-out: the engine
// always answers. Fails with the main thread's refusal, or "cancelled" when the work ended
// without a value.
template <class T, class Step>
base::Result<T> from_main(Step step) {
    auto [sender, receiver] = base::make_one_shot<T>();
    auto posted = shell::post_to_main([step = std::move(step), sender = std::move(sender)]() mutable {
        step(std::move(sender));
    });
    if (!posted) {
        return base::fail(std::move(posted.error()));
    }
    return receiver.wait();
}

// Main thread: the shared store's records, with no cookies counted yet.
void list_records(const Weak& weak, base::OneShotSender<Records> sender) {
    const auto browser = weak.lock();
    if (!browser) {
        return;  // the sender goes unanswered: "cancelled"
    }
    auto views = browser->views_on_main();
    if (!views) {
        sender.send(base::fail(std::move(views.error())));
        return;
    }
    // The answer is taken as Result&&: g++ 12 falsely reports a by-value copy's value as maybe
    // uninitialized (so too in with_cookies).
    (*views)->store_records_on_main(
        kSharedStore, [slot = once(std::move(sender))](base::Result<std::vector<shell::WebsiteDataRecord>>&& found) {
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

// From a thread that may block: the domains of the shared store's cookies; none when no view
// can be had or its cookies cannot be read.
std::vector<std::string> cookie_domains_on_main(const Weak& weak) {
    auto domains = from_main<std::vector<std::string>>([weak](base::OneShotSender<std::vector<std::string>> sender) {
        auto slot = once(std::move(sender));
        with_cookies(
            weak,
            [slot](const std::string&, std::vector<shell::StoreCookie> cookies) {
                std::vector<std::optional<std::string>> found;
                for (const auto& cookie : cookies) {
                    found.push_back(cookie.domain);
                }
                slot->send(cookie_domain_list(found));
            },
            [slot](std::string) { slot->send(std::vector<std::string>{}); });
    });
    return domains ? std::move(*domains) : std::vector<std::string>{};
}

// Main thread: the records the sites take go, or with no site every kind of data of the store.
void remove_records(const Weak& weak, const std::vector<std::string>& sites, base::OneShotSender<base::Status> sender) {
    const auto browser = weak.lock();
    if (!browser) {
        return;
    }
    auto slot = once(std::move(sender));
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
void clear_cookies(const Weak& weak, const std::vector<std::string>& sites, base::OneShotSender<base::Status> sender) {
    auto slot = once(std::move(sender));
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

base::Result<std::vector<SiteDataRecord>> browser_site_data_list(const Weak& weak) {
    auto records = on_main<Records>(kListTimeout, [weak](base::OneShotSender<Records> sender) {
        list_records(weak, std::move(sender));
    });
    if (!records) {
        return base::fail(std::move(records.error()));
    }
    if (!*records) {
        return base::fail(std::move(records->error()));
    }
    const auto domains = cookie_domains_on_main(weak);
    close_helper_later(weak);
    return site_data_rows(std::move(**records), domains);
}

base::Status browser_site_data_clear(const Weak& weak, const std::vector<std::string>& sites) {
    const auto normalised = normalised_sites(sites);
    auto removed = on_main<base::Status>(kClearTimeout, [weak, normalised](base::OneShotSender<base::Status> sender) {
        remove_records(weak, normalised, std::move(sender));
    });
    if (!removed) {
        return base::fail(std::move(removed.error()));
    }
    if (!*removed) {
        return base::fail(std::move(removed->error()));
    }
    auto cleared = from_main<base::Status>([weak, normalised](base::OneShotSender<base::Status> sender) {
        clear_cookies(weak, normalised, std::move(sender));
    });
    if (!cleared) {
        return base::fail(cleared.error() == base::kCancelled ? "cookie clear cancelled" : std::move(cleared.error()));
    }
    if (!*cleared) {
        return base::fail(std::move(cleared->error()));
    }
    close_helper_later(weak);
    return {};
}

}  // namespace browser_profile
