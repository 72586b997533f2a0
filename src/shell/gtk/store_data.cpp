/*
 * Connects WebKitGTK's asynchronous site-data and cookie calls to C++ callbacks. The functions
 * ending in _on_main move their callback to the heap and pass it as user data; the matching
 * completion function takes it back, finishes the call and reports either the result or the error
 * text. Removal chains two such calls: all records are fetched, a selector picks some by name, and
 * one Removal object travels through both steps. A cookie that was read keeps its native
 * SoupCookie behind an opaque pointer, so that a later deletion can hand that same cookie to
 * WebKit.
 */
#include "shell/gtk/store_data.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell::gtk {
namespace {

struct TypeName {
    WebKitWebsiteDataTypes bit;
    std::string_view name;
};

// Every kind WebKitGTK keeps, under the name WebKit gives that kind; ordered by bit, which is
// the order a record lists its kinds in.
constexpr std::array<TypeName, 14> kTypeNames = {{
    {WEBKIT_WEBSITE_DATA_MEMORY_CACHE, "WKWebsiteDataTypeMemoryCache"},
    {WEBKIT_WEBSITE_DATA_DISK_CACHE, "WKWebsiteDataTypeDiskCache"},
    {WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE, "WKWebsiteDataTypeOfflineWebApplicationCache"},
    {WEBKIT_WEBSITE_DATA_SESSION_STORAGE, "WKWebsiteDataTypeSessionStorage"},
    {WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, "WKWebsiteDataTypeLocalStorage"},
    {WEBKIT_WEBSITE_DATA_WEBSQL_DATABASES, "WKWebsiteDataTypeWebSQLDatabases"},
    {WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES, "WKWebsiteDataTypeIndexedDBDatabases"},
    {WEBKIT_WEBSITE_DATA_PLUGIN_DATA, "WKWebsiteDataTypePlugInData"},
    {WEBKIT_WEBSITE_DATA_COOKIES, "WKWebsiteDataTypeCookies"},
    {WEBKIT_WEBSITE_DATA_DEVICE_ID_HASH_SALT, "WKWebsiteDataTypeHashSalt"},
    {WEBKIT_WEBSITE_DATA_HSTS_CACHE, "WKWebsiteDataTypeHSTSCache"},
    {WEBKIT_WEBSITE_DATA_ITP, "WKWebsiteDataTypeResourceLoadStatistics"},
    {WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, "WKWebsiteDataTypeServiceWorkerRegistrations"},
    {WEBKIT_WEBSITE_DATA_DOM_CACHE, "WKWebsiteDataTypeFetchCache"},
}};

using WebsiteDataPtr = glib::Owned<WebKitWebsiteData, webkit_website_data_unref>;

// The records a fetch answered, each owned; the list itself is freed here.
std::vector<WebsiteDataPtr> adopt_records(GList* list) {
    // Freeing the list does not free its records, so each is put in an owner that drops its
    // reference. A null list gives an empty vector.
    const glib::ListPtr links(list);
    std::vector<WebsiteDataPtr> records;
    for (GList* item = links.get(); item != nullptr; item = item->next) {
        records.emplace_back(static_cast<WebKitWebsiteData*>(item->data));
    }
    return records;
}

// Takes back the heap object a call was started with. This must happen once per object: without it
// the object leaks, and a second time would delete it twice. The unique_ptr then frees it on every
// way out of the completion function.
template <class Callback>
std::unique_ptr<Callback> take(gpointer data) {
    return std::unique_ptr<Callback>(static_cast<Callback*>(data));
}

void on_records_fetched(GObject* source, GAsyncResult* result, gpointer data) {
    const auto done = take<WebsiteDataRecordsCallback>(data);
    glib::Error error;
    GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
    if (error) {
        (*done)(base::fail("the site data of the browser profile could not be read: " + error.message()));
        return;
    }
    std::vector<WebsiteDataRecord> records;
    for (const auto& record : adopt_records(list)) {
        const char* name = webkit_website_data_get_name(record.get());
        // A record without a name is still listed, under an empty one.
        records.push_back({.name = name != nullptr ? name : "",
                           .types = website_data_type_names(webkit_website_data_get_types(record.get()))});
    }
    (*done)(std::move(records));
}

// What both steps of a removal need. It is made in remove_records_on_main and freed by whichever
// completion function ends the removal.
struct Removal {
    RecordSelector select;
    StoreDoneCallback done;
};

void on_records_removed(GObject* source, GAsyncResult* result, gpointer data) {
    const auto removal = take<Removal>(data);
    glib::Error error;
    if (webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()) == FALSE) {
        removal->done(base::fail("the site data of the browser profile could not be removed: " + error.message()));
        return;
    }
    removal->done({});
}

// The middle step of a removal: it finishes the fetch, asks the selector about each record and
// starts the actual removal. On a failed fetch or an empty choice the removal ends here; otherwise
// ownership of `removal` passes on to on_records_removed. A chosen record loses every kind of
// data, not just some.
void on_records_to_remove(GObject* source, GAsyncResult* result, gpointer data) {
    auto removal = take<Removal>(data);
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
    glib::Error error;
    GList* list = webkit_website_data_manager_fetch_finish(manager, result, error.out());
    if (error) {
        removal->done(base::fail("the site data of the browser profile could not be read: " + error.message()));
        return;
    }
    const auto records = adopt_records(list);
    // The links only borrow the records, which `records` keeps alive until this function returns.
    glib::ListPtr chosen;
    for (const auto& record : records) {
        const char* name = webkit_website_data_get_name(record.get());
        if (removal->select(name != nullptr ? name : "")) {
            // release() gives up the old head before reset() takes the new one, so the links
            // already built are not freed. Prepending avoids the walk to the end that
            // g_list_append makes each time.
            chosen.reset(g_list_prepend(chosen.release(), record.get()));
        }
    }
    // Choosing nothing counts as success, and WebKit is not called.
    if (!chosen) {
        removal->done({});
        return;
    }
    // Restores the fetched order: records a, b and c, all chosen, were linked as c, b, a and
    // become a, b, c again.
    chosen.reset(g_list_reverse(chosen.release()));
    // The call takes references of its own to the records it needs.
    webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_ALL, chosen.get(), nullptr, &on_records_removed,
                                       removal.release());
}

// The deleter for StoreCookie's native pointer. That pointer is a const void, so the cast restores
// the type soup_cookie_free needs.
void free_cookie(const void* cookie) { soup_cookie_free(static_cast<SoupCookie*>(const_cast<void*>(cookie))); }

void on_cookies_read(GObject* source, GAsyncResult* result, gpointer data) {
    const auto done = take<StoreCookiesCallback>(data);
    glib::Error error;
    // Freeing this list frees its links only; the cookies get their owners in the loop. After a
    // failed call the list is null, so the loop adds nothing and the error is reported below.
    const glib::ListPtr list(
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
    std::vector<StoreCookie> cookies;
    for (GList* item = list.get(); item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        const char* domain = soup_cookie_get_domain(cookie);
        // The shared pointer takes over the cookie, so copies of that pointer share one
        // SoupCookie, which is freed with the last of them.
        cookies.push_back({.domain = domain != nullptr ? std::optional<std::string>(domain) : std::nullopt,
                           .native = std::shared_ptr<const void>(cookie, &free_cookie)});
    }
    if (error) {
        (*done)(base::fail("the cookies of the browser profile could not be read: " + error.message()));
        return;
    }
    (*done)(std::move(cookies));
}

void on_cookie_deleted(GObject* source, GAsyncResult* result, gpointer data) {
    const auto done = take<StoreDoneCallback>(data);
    glib::Error error;
    if (webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()) == FALSE) {
        (*done)(base::fail("a cookie of the browser profile could not be deleted: " + error.message()));
        return;
    }
    (*done)({});
}

}  // namespace

// Names come out in table order, and a bit with no entry in kTypeNames is left out. Cookies and
// memory cache together give "WKWebsiteDataTypeMemoryCache", then "WKWebsiteDataTypeCookies".
std::vector<std::string> website_data_type_names(WebKitWebsiteDataTypes types) {
    std::vector<std::string> names;
    for (const auto& [bit, name] : kTypeNames) {
        if ((types & bit) != 0) {
            names.emplace_back(name);
        }
    }
    return names;
}

void fetch_records_on_main(WebKitWebsiteDataManager* manager, WebsiteDataRecordsCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_ALL, nullptr, &on_records_fetched,
                                      new WebsiteDataRecordsCallback(std::move(done)));
}

// WebKit removes records, not names, so the records must be fetched before the selector can judge
// them. `select` therefore runs later, from on_records_to_remove, and whatever it refers to has to
// live until then.
void remove_records_on_main(WebKitWebsiteDataManager* manager, RecordSelector select, StoreDoneCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_ALL, nullptr, &on_records_to_remove,
                                      new Removal{.select = std::move(select), .done = std::move(done)});
}

void read_cookies_on_main(WebKitCookieManager* cookies, StoreCookiesCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    webkit_cookie_manager_get_all_cookies(cookies, nullptr, &on_cookies_read,
                                          new StoreCookiesCallback(std::move(done)));
}

void delete_cookie_on_main(WebKitCookieManager* cookies, const StoreCookie& cookie, StoreDoneCallback done) {
    KESTROVA_ASSERT_MAIN_THREAD();
    // Here `done` runs before this function returns; otherwise it runs later, from
    // on_cookie_deleted.
    if (!cookie.native) {
        done(base::fail("a cookie of the browser profile could not be deleted: it was never read"));
        return;
    }
    // The call copies the cookie it is given.
    auto* native = static_cast<SoupCookie*>(const_cast<void*>(cookie.native.get()));
    webkit_cookie_manager_delete_cookie(cookies, native, nullptr, &on_cookie_deleted,
                                        new StoreDoneCallback(std::move(done)));
}

}  // namespace shell::gtk
