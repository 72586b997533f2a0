/*
 * Builds the table that connects command names to the browser functions behind them. A row pairs a
 * name and a run mode with a closure, followed by descriptors that name its arguments in the
 * closure's parameter order. The closures hold what they need from the services, so the table can
 * outlive the call that built it. Quick commands return their answer directly, while slower ones
 * hand a completion callback to the work and answer through it. The first kind shares ownership of
 * the views; the second refers to them without keeping them alive.
 */
#include "browser/browser_commands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "browser/capabilities.h"
#include "browser/store_rows.h"
#include "browser/page_capture.h"
#include "browser/site_data_commands.h"

namespace browser {

using namespace shell::commands;

// The services arrive by value and are taken apart here: the views and the opener are moved into
// locals that the closures copy. The closures dereference both pointers unchecked, so both must be
// set before a row that uses them runs.
std::vector<CommandRow> browser_command_rows(BrowserCommandServices services) {
    const std::shared_ptr<BrowserViews> views = std::move(services.views);
    const std::shared_ptr<browser_profile::DownloadOpener> opener = std::move(services.opener);
    std::vector<CommandRow> rows;
    // Descriptors and closure parameters match by position, not by name. The four doubles in a row
    // make a swapped pair compile without complaint, so change both lists together.
    rows.push_back(row(
        "browser_open", RunMode::main,
        [views](const CallScope& scope, std::string id, std::string url, double x, double y, double width,
                double height, std::optional<std::string> user_agent, std::optional<std::string> init_script,
                std::optional<double> zoom, std::optional<bool> private_view, std::optional<bool> persist) {
            // Omitted flags get their defaults here: with neither given, the view is not private
            // and keeps its data. The two are passed on independently, so "private" alone yields
            // private_view true and persist true. Zoom stays optional, which lets browser_open
            // tell "not given" from a value.
            return browser_open(*views, scope.events,
                                OpenRequest{.id = std::move(id),
                                            .url = std::move(url),
                                            .bounds = {.x = x, .y = y, .width = width, .height = height},
                                            .user_agent = std::move(user_agent),
                                            .init_script = std::move(init_script),
                                            .zoom = zoom,
                                            .private_view = private_view.value_or(false),
                                            .persist = persist.value_or(true)});
        },
        arg<std::string>("id"), arg<std::string>("url"), arg<double>("x"), arg<double>("y"), arg<double>("width"),
        arg<double>("height"), optional_arg<std::string>("userAgent"), optional_arg<std::string>("initScript"),
        optional_arg<double>("zoom"), optional_arg<bool>("private"), optional_arg<bool>("persist")));
    rows.push_back(row(
        "browser_set_bounds", RunMode::main,
        [views](const CallScope&, std::string id, double x, double y, double width, double height, bool visible,
                std::optional<double> zoom) {
            // The four numbers are gathered into one bounds value; visibility is a required
            // argument, while an absent zoom is passed on as absent.
            return browser_set_bounds(*views, id, {.x = x, .y = y, .width = width, .height = height}, visible, zoom);
        },
        arg<std::string>("id"), arg<double>("x"), arg<double>("y"), arg<double>("width"), arg<double>("height"),
        arg<bool>("visible"), optional_arg<double>("zoom")));
    // The action travels as plain text; this row does not check it, so what counts as a known
    // action is decided in browser_command.
    rows.push_back(row(
        "browser_command", RunMode::main,
        [views](const CallScope&, std::string id, std::string action) { return browser_command(*views, id, action); },
        arg<std::string>("id"), arg<std::string>("action")));
    rows.push_back(row(
        "browser_close", RunMode::main,
        [views](const CallScope&, std::string id) { return browser_close(*views, id); }, arg<std::string>("id")));
    rows.push_back(row(
        "browser_open_devtools", RunMode::main,
        [views](const CallScope&, std::string id) { return browser_open_devtools(*views, id); },
        arg<std::string>("id")));
    rows.push_back(row(
        "browser_pick", RunMode::main,
        [views](const CallScope&, std::string id, bool active) { return browser_pick(*views, id, active); },
        arg<std::string>("id"), arg<bool>("active")));
    // Captures nothing and takes no arguments, so its answer does not depend on the views held by
    // this table.
    rows.push_back(row("browser_capabilities", RunMode::main,
                       [](const CallScope&) { return browser_profile::browser_capabilities(); }));
    rows.push_back(row(
        "browser_show_download", RunMode::main,
        [views, opener](const CallScope&, std::string path, bool reveal) {
            // The views serve only to supply the environment here; no view id is involved, as the
            // file is named by its path.
            return browser_profile::browser_show_download(path, reveal, *opener, views->env());
        },
        arg<std::string>("path"), arg<bool>("reveal")));
    // Reads two service fields that were not moved from above, so they still hold their values.
    // The rows are moved, not copied, out of the temporary list.
    std::ranges::move(browser_profile::store_command_rows(services.app_data_directory, services.file_dialogs),
                      std::back_inserter(rows));
    // The page's answers come later: each row starts its work on the main thread and answers from
    // its completion or its time-out, whichever comes first; no thread waits meanwhile. These
    // rows, like the site-data ones, hold the views weakly: work still under way when the
    // program ends must not be the one to drop them.
    const std::weak_ptr<BrowserViews> weak = views;
    // The local shared pointer goes away on return; from then on the copies in the rows above are
    // this table's share in keeping the views alive.
    const BrowserRef held(views);
    rows.push_back(row(
        "browser_eval", RunMode::main,
        [held](const CallScope&, std::string id, std::string script) {
            return answer_when_done<base::Result<std::string>>(
                [held, id = std::move(id), script = std::move(script)](Answer<std::string> done) mutable {
                    // The closure is mutable so that the script can really be moved: in a const
                    // closure std::move would quietly copy it. Having given its script away, the
                    // closure is good for one run.
                    browser_eval(held, id, std::move(script), std::move(done));
                });
        },
        arg<std::string>("id"), arg<std::string>("script")));
    rows.push_back(row(
        "browser_snapshot", RunMode::main,
        [held](const CallScope&, std::string id) {
            // Raw bytes, not JSON.
            using Jpeg = base::Result<Bytes>;
            return answer_when_done<Jpeg>([held, id = std::move(id)](std::move_only_function<void(Jpeg)> done) {
                // The capture delivers its bytes as a string result, so the callback is wrapped to
                // convert that result, failure included, into the raw-bytes answer type.
                browser_profile::browser_snapshot(held, id,
                                                  [done = std::move(done)](base::Result<std::string> jpeg) mutable {
                                                      // Calling a move_only_function with this signature
                                                      // needs a non-const object, hence the mutable
                                                      // closure around it.
                                                      done(bytes_answer(std::move(jpeg)));
                                                  });
            });
        },
        arg<std::string>("id")));
    // On the blocking pool only while its file is made in Downloads; the capture itself answers
    // later, like the others.
    rows.push_back(row(
        "browser_screenshot", RunMode::task_pool,
        [held](const CallScope&, std::string id, bool full_page, std::string name) {
            return answer_when_done<base::Result<std::string>>(
                [held, id = std::move(id), full_page, name = std::move(name)](Answer<std::string> done) {
                    // The id and the name stay owned by the closure and are lent to the call,
                    // whereas the callback is a parameter of its own and can be moved on.
                    browser_profile::browser_screenshot(held, id, full_page, name, std::move(done));
                });
        },
        arg<std::string>("id"), arg<bool>("fullPage"), arg<std::string>("name")));
    rows.push_back(row(
        "browser_page_security", RunMode::main,
        [held](const CallScope&, std::string id) { return browser_profile::browser_page_security(held, id); },
        arg<std::string>("id")));
    // Both answer from the engine's stores; the records have their time-out, the cookie step none.
    rows.push_back(row("browser_site_data_list", RunMode::main, [weak](const CallScope&) {
        using Listed = base::Result<std::vector<browser_profile::SiteDataRecord>>;
        return answer_when_done<Listed>([weak](std::move_only_function<void(Listed)> done) {
            browser_profile::browser_site_data_list(weak, std::move(done));
        });
    }));
    rows.push_back(row(
        "browser_site_data_clear", RunMode::main,
        [weak](const CallScope&, std::vector<std::string> sites) {
            // The list is moved into the starter closure because the command's own parameters are
            // gone once this call returns. An empty list is passed on unchanged rather than
            // answered here.
            return answer_when_done<base::Status>(
                [weak, sites = std::move(sites)](std::move_only_function<void(base::Status)> done) {
                    browser_profile::browser_site_data_clear(weak, sites, std::move(done));
                });
        },
        arg<std::vector<std::string>>("sites")));
    return rows;
}

}  // namespace browser
