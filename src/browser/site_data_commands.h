#pragma once
// Listing and clearing the site data of the shared browser profile. The engine's stores and
// cookies are reached on the main thread; these calls wait for it, so they run on a thread that
// may block (the runtime's blocking pool), never on the main thread. They hold the browser
// views weakly, so that the views always go on the main thread. Private views' data is never
// touched.

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "browser/browser_views.h"
#include "browser/site_data.h"

namespace browser_profile {

// The profile's sites with their kinds of data and cookie counts (see site_data_rows). Fails
// with "timed out" when the records do not come within 10 s, "cancelled", the main thread's
// refusal or the engine's message. Cookies that cannot be read count as none. On success the
// helper view goes.
base::Result<std::vector<SiteDataRecord>> browser_site_data_list(const std::weak_ptr<browser::BrowserViews>& browser);

// Removes every kind of data of the records the sites take, and their cookies (see
// normalised_sites and taken_by_clear); with no site left, all data and every cookie. Fails
// with "timed out" (15 s), "cancelled", "cookie clear cancelled", "main window not found", the
// main thread's refusal or the engine's message; on success the helper view goes.
base::Status browser_site_data_clear(const std::weak_ptr<browser::BrowserViews>& browser,
                                     const std::vector<std::string>& sites);

}  // namespace browser_profile
