#pragma once
// The records and cookies of a WebKit website data manager, in the window shell's terms.
// Main thread only; each completion runs later on the main thread.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/store_data.h"

namespace shell::gtk {

// The identifiers of the kinds set in `types`, in the order of the engine's bits.
std::vector<std::string> website_data_type_names(WebKitWebsiteDataTypes types);

void fetch_records_on_main(WebKitWebsiteDataManager* manager, WebsiteDataRecordsCallback done);
void remove_records_on_main(WebKitWebsiteDataManager* manager, RecordSelector select, StoreDoneCallback done);
void read_cookies_on_main(WebKitCookieManager* cookies, StoreCookiesCallback done);
void delete_cookie_on_main(WebKitCookieManager* cookies, const StoreCookie& cookie, StoreDoneCallback done);

}  // namespace shell::gtk
