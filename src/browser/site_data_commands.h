#pragma once
// Listing and clearing the site data of the shared browser profile. The engine's stores and
// cookies are reached on the main thread: these calls are made there, start the engine's work
// and answer from its completions, later, once; no thread waits meanwhile. They hold the
// browser views weakly, so that the views always go with the program's own reference. Private
// views' data is never touched.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "browser/browser_views.h"
#include "browser/site_data.h"

namespace browser_profile {

// Where a call's outcome goes, on the main thread.
template <class T>
using SiteDataDone = std::move_only_function<void(base::Result<T>)>;

// The profile's sites with their kinds of data and cookie counts (see site_data_rows). Fails
// with "timed out" when the records do not come within 10 s (a main-loop timer), "cancelled"
// or the engine's message. Cookies that cannot be read count as none. On success the helper
// view goes.
void browser_site_data_list(const std::weak_ptr<browser::BrowserViews>& browser,
                            SiteDataDone<std::vector<SiteDataRecord>> done);

// Removes every kind of data of the records the sites take, and their cookies (see
// normalised_sites and taken_by_clear); with no site left, all data and every cookie. Fails
// with "timed out" (15 s, for the records), "cancelled", "cookie clear cancelled", "main window
// not found" or the engine's message; on success the helper view goes.
void browser_site_data_clear(const std::weak_ptr<browser::BrowserViews>& browser, const std::vector<std::string>& sites,
                             SiteDataDone<void> done);

}  // namespace browser_profile
