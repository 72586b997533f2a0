#pragma once
// What the shell decides from the address of a document its web views show: whether it is one
// of the application's own pages, and whether the desktop may open it instead. The addresses
// come from the web engine, already in its normal form; anything that does not read as an
// absolute address with a host (base::url_origin) is no page of the application.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The document at `address` is of one of the application's origins (app_origins()).
bool is_app_origin_address(std::string_view address);

// The document at `address` is one this shell serves itself, through the application scheme.
// Only such documents may take the place of the interface in an application web view: the
// other application origins name loopback HTTP, where any local server may answer.
bool is_served_app_address(std::string_view address);

// The desktop's browser or mail program may open `address` for the user: http and https
// addresses with a host, and mailto: addresses.
bool opens_on_the_desktop(std::string_view address);

// The web engine's user-script allow-list for the application's origins ("<origin>/*").
std::vector<std::string> app_origin_patterns();

// `script`, run only when the document's origin is exactly one of the application's. The
// engine's allow-list does not look at ports, so this also keeps it from
// "http://<shell name>.localhost:<any port>". The test is an identity comparison of
// location.origin, which a page's own scripts can neither replace nor redefine.
std::string for_app_origins_only(std::string_view script);

}  // namespace shell
