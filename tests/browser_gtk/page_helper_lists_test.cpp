// The page helper's records and page API in a real browser view: bounded lists with one
// sequence counter, the value-to-text conversion, console, error and network capture, mute,
// and the API's installation (fixed, hidden, once, top frame only).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/page_scripts.h"
#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

// An entry without a "text" field becomes an empty string instead of being skipped, so the result
// has one item per entry in list order. Comparing it with a whole vector therefore checks count,
// order and content in one step.
std::vector<std::string> texts_of(const json& entries) {
    std::vector<std::string> texts;
    for (const auto& entry : entries) {
        texts.push_back(entry.value("text", ""));
    }
    return texts;
}

// The entries of one list of a drain whose field `key` has `value`.
std::vector<json> entries_where(const json& list, const std::string& key, const std::string& value) {
    // The matches are copied in list order, so they stay valid after the list is gone and an index
    // into the result follows the order of recording.
    std::vector<json> found;
    for (const auto& entry : list) {
        // The key must be checked first: operator[] on a const json object may not be called with
        // a missing key, and many records lack optional fields such as "error" or "source".
        if (entry.contains(key) && entry[key] == value) {
            found.push_back(entry);
        }
    }
    return found;
}

using PageHelperListsTest = PageViewTest;

TEST_F(PageHelperListsTest, ListsKeepTheNewestThousandUnderOneCounter) {
    run({{"/plain", "<!doctype html><title>plain</title><p>plain</p>"}}, [&] {
        ASSERT_TRUE(load("/plain"));
        // One script, so that no other record can come between the lines and the reads.
        const json seen = eval(R"((() => {
            const api = window.__dmDev;
            const base = JSON.parse(api.drain()).seq;
            for (let i = 1; i <= 1001; i++) console.log('line ' + i);
            const out = { base, all: JSON.parse(api.drain(0)), last: JSON.parse(api.drain(base + 1000)),
                          abc: JSON.parse(api.drain('abc')), none: JSON.parse(api.drain()) };
            api.clear();
            out.cleared = JSON.parse(api.drain(0));
            console.info('after clear');
            api.log('warn', 42);
            out.again = JSON.parse(api.drain(0));
            return out;
        })())");
        ASSERT_TRUE(seen.is_object());
        // The counter need not start at zero on a freshly loaded page, so the test takes the
        // current value as its origin.
        const int base = seen["base"].get<int>();
        const json& logs = seen["all"]["logs"];
        // This has to stop the test on failure, because front() and back() below are undefined on
        // an empty list.
        ASSERT_EQ(logs.size(), 1000u);
        EXPECT_EQ(logs.front()["text"], "line 2");
        EXPECT_EQ(logs.front()["seq"], base + 2);
        EXPECT_EQ(logs.back()["text"], "line 1001");
        EXPECT_EQ(logs.back()["seq"], base + 1001);
        EXPECT_EQ(seen["all"]["seq"], base + 1001);
        EXPECT_EQ(logs.back()["level"], "log");
        EXPECT_TRUE(logs.back()["time"].is_number());
        // The flag is absent, not false, on what the page itself logs. It appears only on the
        // record made through api.log further down.
        EXPECT_FALSE(logs.back().contains("fromConsole"));

        EXPECT_EQ(texts_of(seen["last"]["logs"]), std::vector<std::string>{"line 1001"});
        // Anything that is not a number reads from the start.
        EXPECT_EQ(seen["abc"]["logs"].size(), 1000u);
        EXPECT_EQ(seen["none"]["logs"].size(), 1000u);

        // Clearing drops the records but not the counter. A reader that remembers base + 1001 can
        // go on asking with that number and still gets the next record, base + 1002. If the
        // counter restarted, new records would look old to it.
        EXPECT_TRUE(seen["cleared"]["logs"].empty());
        EXPECT_EQ(seen["cleared"]["seq"], base + 1001);
        const json& again = seen["again"]["logs"];
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[0]["text"], "after clear");
        EXPECT_EQ(again[0]["level"], "info");
        EXPECT_EQ(again[0]["seq"], base + 1002);
        // Comparing the whole object also catches unexpected extra fields. The time cannot be
        // predicted, so it is copied from the record itself. The number 42 arrives as the text
        // "42".
        EXPECT_EQ(again[1], (json{{"level", "warn"}, {"text", "42"}, {"time", again[1]["time"]},
                                  {"fromConsole", true}, {"seq", base + 1003}}));
    });
}

// Each value is a script expression pasted into a call of safe, so it is built in the page and
// never passes through JSON on its way there.
TEST_F(PageHelperListsTest, ValuesBecomeTextTheWayTheConsoleShowsThem) {
    run({{"/plain", "<!doctype html><title>plain</title><section id=\"main\"><p>x</p></section>"}}, [&] {
        ASSERT_TRUE(load("/plain"));
        // The less obvious rows: an error gives its stack alone, or name and message when the
        // stack is empty. An object met a second time becomes "[Circular]" even without a cycle,
        // as in [s, s]. A BigInt, which JSON.stringify rejects with an exception, becomes "10n".
        // Where toJSON yields undefined there is no JSON text, and the object's own toString is
        // used.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"(() => { const e = new TypeError('bad'); e.stack = 'at somewhere'; return e; })()", "at somewhere"},
            {"(() => { const e = new TypeError('bad'); e.stack = ''; return e; })()", "TypeError: bad"},
            {"'plain text'", "plain text"},
            {"function named() {}", "\u0192 named()"},
            {"[() => {}][0]", "\u0192 anonymous()"},
            {"document.getElementById('main')", "<section#main>"},
            {"document.querySelector('p')", "<p>"},
            {"(() => { const o = { a: 1 }; o.self = o; return o; })()", "{\n  \"a\": 1,\n  \"self\": \"[Circular]\"\n}"},
            {"(() => { const s = {}; return [s, s]; })()", "[\n  {},\n  \"[Circular]\"\n]"},
            {"({ n: 10n, f() {} })", "{\n  \"n\": \"10n\",\n  \"f\": \"\u0192\"\n}"},
            {"({ toJSON() { return undefined; }, toString() { return 'own text'; } })", "own text"},
            {"42", "42"},
            {"null", "null"},
            {"undefined", "undefined"},
            {"Symbol('s')", "Symbol(s)"},
        };
        // The expression is printed with a failure, and EXPECT lets the remaining rows run, so one
        // broken conversion does not hide another.
        for (const auto& [value, expected] : cases) {
            EXPECT_EQ(eval("window.__dmDev.safe(" + value + ")"), expected) << value;
        }
        // A long object is cut; a long string is not.
        EXPECT_EQ(eval("window.__dmDev.safe({ s: 'x'.repeat(10000) }).length"), 8000);
        // All 10,000 characters come back, whereas the object holding the same string, whose JSON
        // text is even longer, ends at exactly 8,000 above.
        EXPECT_EQ(eval("window.__dmDev.safe('x'.repeat(10000)).length"), 10000);
        // Console arguments go through the same conversion, joined with spaces.
        act("console.warn('a', { b: 1 }, 3, document.getElementById('main'))");
        const json logs = eval_json_text("window.__dmDev.drain()")["logs"];
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back()["level"], "warn");
        // Each argument is converted separately and then joined by one space, so the object keeps
        // its line breaks in the middle of the text, and the string "a" gets no quotes.
        EXPECT_EQ(logs.back()["text"], "a {\n  \"b\": 1\n} 3 <section#main>");
    });
}

// The page fails in three ways: an exception thrown from a timer, a promise rejected with no
// handler, and an image that cannot be loaded. Their order is not fixed, so each record is found
// by its content and not by its position.
TEST_F(PageHelperListsTest, UncaughtErrorsRejectionsAndFailedResourcesAreLogged) {
    run({{"/errors", R"(<!doctype html><title>errors</title>
            <script>
              setTimeout(() => { throw new Error('late'); }, 0);
              Promise.reject('refused');
            </script>
            <img src="/missing.png">)"}},
        [&] {
            ASSERT_TRUE(load("/errors"));
            // The failures can arrive after the load has finished. Reading the list at once could
            // miss some of them.
            ASSERT_TRUE(wait_for("JSON.parse(window.__dmDev.drain()).logs.length >= 3"));
            const json logs = eval_json_text("window.__dmDev.drain()")["logs"];
            // Of the three records only the thrown error is expected to carry a source, so the
            // field serves to pick it out.
            const auto uncaught = std::find_if(logs.begin(), logs.end(), [](const json& entry) {
                return entry.contains("source");
            });
            // The iterator is dereferenced from here on, so a missing record must end the test and
            // not just be reported.
            ASSERT_NE(uncaught, logs.end()) << logs.dump(2);
            EXPECT_EQ((*uncaught)["level"], "error");
            EXPECT_TRUE((*uncaught)["text"].get<std::string>().starts_with("Uncaught ")) << *uncaught;
            EXPECT_EQ((*uncaught)["uncaught"], true);
            // The source is the page's address followed by a colon and a position. Only the part
            // up to the colon is compared, so moving the script within the page does not break the
            // test.
            EXPECT_TRUE((*uncaught)["source"].get<std::string>().starts_with(url("/errors") + ":")) << *uncaught;

            const auto rejected = entries_where(logs, "text", "Uncaught (in promise) refused");
            // A size of exactly one also shows that the same rejection is not recorded twice.
            ASSERT_EQ(rejected.size(), 1u) << logs.dump(2);
            EXPECT_EQ(rejected[0]["uncaught"], true);
            // The page names the image by a relative path, while the record holds the absolute
            // address. A failed load is an error but not an uncaught one, so that flag must be
            // missing.
            const auto failed = entries_where(logs, "text", "Failed to load " + url("/missing.png"));
            ASSERT_EQ(failed.size(), 1u) << logs.dump(2);
            EXPECT_EQ(failed[0]["level"], "error");
            EXPECT_FALSE(failed[0].contains("uncaught"));
        });
}

TEST_F(PageHelperListsTest, FetchXhrAndPageLoadsAreRecordedWithStatusTypeAndSize) {
    run({{"/net", "<!doctype html><title>net</title><img src=\"/picture\">"}, {"/data", "0123456789"}}, [&] {
        ASSERT_TRUE(load("/net"));
        // Each fetch is awaited before the next begins, which fixes the order of the three records
        // checked by index below. The last one gets no response at all, so fetch rejects and the
        // page sees the name of the exception.
        const auto fetched = support::call_js(widget(), R"(
            const ok = await fetch('/data');
            const missing = await fetch(new Request('/nothing', { method: 'post' }));
            let refused = 'no failure';
            try { await fetch('http://127.0.0.1:1/closed'); } catch (e) { refused = e.name; }
            return [ok.status, missing.status, refused];)");
        ASSERT_TRUE(fetched.has_value()) << fetched.error();
        // The page sees its calls' outcomes as without the wrapper.
        EXPECT_EQ(json::parse(*fetched), json::array({200, 404, "TypeError"}));
        // Nothing waits for these two requests here, so they can finish in either order. The
        // second one fails without a response.
        act(R"(for (const target of ['/data', 'http://127.0.0.1:1/closed']) {
                   const xhr = new XMLHttpRequest(); xhr.open('get', target); xhr.send(); })");
        // A failed request counts too: the wait ends only when both have been recorded.
        ASSERT_TRUE(wait_for("JSON.parse(window.__dmDev.drain()).net.filter(e => e.kind === 'xhr').length === 2"));
        // The picture's record has a separate source, so seeing both XHR records does not mean
        // that it has arrived.
        ASSERT_TRUE(wait_for("JSON.parse(window.__dmDev.drain()).net.some(e => e.url.endsWith('/picture'))"));

        const json net = eval_json_text("window.__dmDev.drain()")["net"];
        const auto fetches = entries_where(net, "kind", "fetch");
        ASSERT_EQ(fetches.size(), 3u) << net.dump(2);
        const std::string html = "text/html; charset=utf-8";
        EXPECT_EQ(fetches[0]["method"], "GET");
        EXPECT_EQ(fetches[0]["url"], url("/data"));
        EXPECT_EQ(fetches[0]["status"], 200);
        EXPECT_EQ(fetches[0]["type"], "fetch");
        EXPECT_EQ(fetches[0]["mime"], html);
        // The size is that of the body "0123456789", without headers.
        EXPECT_EQ(fetches[0]["size"], 10);
        EXPECT_TRUE(fetches[0]["duration"].is_number());
        EXPECT_FALSE(fetches[0].contains("error"));
        // The page passed "post" in lower case. Request normalizes it, and the record shows the
        // normalized method.
        EXPECT_EQ(fetches[1]["method"], "POST");
        EXPECT_EQ(fetches[1]["url"], url("/nothing"));
        EXPECT_EQ(fetches[1]["status"], 404);
        EXPECT_EQ(fetches[1]["size"], 7);  // "missing"
        // Without a response the status is 0, and the size is null and not 0, which keeps it apart
        // from an empty body. The duration is recorded all the same.
        EXPECT_EQ(fetches[2]["status"], 0);
        EXPECT_EQ(fetches[2]["size"], nullptr);
        EXPECT_TRUE(fetches[2]["error"].get<std::string>().starts_with("TypeError")) << fetches[2];
        EXPECT_TRUE(fetches[2]["duration"].is_number());

        const auto xhrs = entries_where(net, "kind", "xhr");
        ASSERT_EQ(xhrs.size(), 2u);
        // The successful request is picked by its status because the order of completion is open.
        // If neither had status 200, the comparison below would fail.
        const json& good = xhrs[0]["status"] == 200 ? xhrs[0] : xhrs[1];
        const json& bad = xhrs[0]["status"] == 200 ? xhrs[1] : xhrs[0];
        // The three values that vary between runs are copied from the record. Everything else must
        // match exactly, so a stray "error" field on a successful request would fail here.
        EXPECT_EQ(good, (json{{"kind", "xhr"}, {"method", "GET"}, {"url", url("/data")}, {"status", 200},
                              {"type", "xhr"}, {"mime", html}, {"size", 10}, {"duration", good["duration"]},
                              {"time", good["time"]}, {"seq", good["seq"]}}));
        EXPECT_EQ(bad["status"], 0);
        EXPECT_EQ(bad["error"], "failed");

        // What the page loads by itself comes from the engine's timings, not from the wrappers.
        const auto pictures = entries_where(net, "url", url("/picture"));
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0]["kind"], "resource");
        EXPECT_EQ(pictures[0]["type"], "img");
        EXPECT_EQ(pictures[0]["method"], "GET");
        const auto documents = entries_where(net, "kind", "document");
        ASSERT_EQ(documents.size(), 1u) << net.dump(2);
        EXPECT_EQ(documents[0]["url"], url("/net"));
        EXPECT_EQ(documents[0]["type"], "document");
        EXPECT_TRUE(documents[0]["time"].is_number_integer());
        // The engine's timings list XHR calls as well, under the initiator type "xmlhttprequest".
        // They have to be left out, or each call would appear twice: once from the wrapper and
        // once from the timings.
        EXPECT_EQ(std::ranges::count_if(net, [](const json& entry) { return entry["type"] == "xmlhttprequest"; }), 0);
        // Every record carries a number above all earlier ones.
        for (std::size_t i = 1; i < net.size(); ++i) {
            // The numbers must rise strictly in list order, whichever source a record came from.
            // With a repeated or falling number, a reader asking for what follows its last number
            // would miss records.
            EXPECT_GT(net[i]["seq"].get<int>(), net[i - 1]["seq"].get<int>());
        }
    });
}

TEST_F(PageHelperListsTest, MuteSilencesPresentAndLaterMedia) {
    run({{"/media", "<!doctype html><title>media</title><audio></audio><video></video>"}}, [&] {
        ASSERT_TRUE(load("/media"));
        // The elements are listed in document order, so one appended to the body comes last.
        constexpr const char* kMuted = "[...document.querySelectorAll('audio, video')].map(m => m.muted)";
        // The argument is read as true or false and the resulting state is returned: 'yes' gives
        // true here, and 0 gives false below.
        EXPECT_EQ(eval("window.__dmDev.mute('yes')"), true);
        EXPECT_EQ(eval(kMuted), json::array({true, true}));
        // Media added later is muted as it starts playing.
        EXPECT_EQ(eval(R"((() => { const a = document.createElement('audio'); document.body.append(a);
                                  a.dispatchEvent(new Event('play')); return a.muted; })())"),
                  true);
        EXPECT_EQ(eval("window.__dmDev.mute(0)"), false);
        // Three values are expected now: the page's audio and video and the audio element added
        // above. Unmuting must reach that one as well.
        EXPECT_EQ(eval(kMuted), json::array({false, false, false}));
        // Index 1 is the added audio element. Its play event muted it before, and must leave it
        // audible now that mute is off.
        EXPECT_EQ(eval(R"((() => { const a = document.querySelectorAll('audio')[1];
                                  a.dispatchEvent(new Event('play')); return a.muted; })())"),
                  false);
    });
}

// The page tries to replace, delete and alter the API, then the script is run a second time, and
// finally it is run inside a frame.
TEST_F(PageHelperListsTest, TheApiIsFixedHiddenInstalledOnceAndOnlyInTheTopFrame) {
    run({{"/framed", "<!doctype html><title>framed</title><iframe src=\"/inner\"></iframe>"},
         {"/inner", "<!doctype html><title>inner</title><script>console.log('from the frame')</script>"}},
        [&] {
            ASSERT_TRUE(load("/framed"));
            // In non-strict code, writes to a fixed property and its deletion are ignored without
            // an exception, so the script runs on and reports what is left. The picker is the
            // exception: its stop slot accepts a value, while a new property such as "other" does
            // not stick. The slot is set back to null at the end.
            const json attributes = eval(R"((() => {
                const before = window.__dmDev;
                const d = Object.getOwnPropertyDescriptor(window, '__dmDev');
                window.__dmDev = 1;
                delete window.__dmDev;
                before.drain = null;
                before.picker.other = 1;
                before.picker.stop = 'set';
                const stop = before.picker.stop;
                before.picker.stop = null;
                return { writable: d.writable, enumerable: d.enumerable, configurable: d.configurable,
                         listed: Object.keys(window).includes('__dmDev'), same: window.__dmDev === before,
                         frozen: Object.isFrozen(before), drain: typeof before.drain,
                         other: 'other' in before.picker, stop };
            })())");
            EXPECT_EQ(attributes, (json{{"writable", false}, {"enumerable", false}, {"configurable", false},
                                        {"listed", false}, {"same", true}, {"frozen", true},
                                        {"drain", "function"}, {"other", false}, {"stop", "set"}}));

            // Run again in the same page, the script leaves everything as it was: one console
            // call still makes one record.
            const std::string script = page_helper_script();
            act(script);
            // Had the second run wrapped the console again, this one call would leave two records.
            act("console.log('once')");
            const json logs = eval_json_text("window.__dmDev.drain()")["logs"];
            EXPECT_EQ(texts_of(logs), std::vector<std::string>{"once"});

            // A frame has no API, even when the script is run inside it, and its console is its own.
            ASSERT_TRUE(wait_for("document.querySelector('iframe').contentDocument.title === 'inner'"));
            // dump() turns the script into a quoted and escaped string literal. Calling the
            // frame's own eval runs it with the frame's window as its global, so the script
            // decides there whether it is in the top frame.
            act("document.querySelector('iframe').contentWindow.eval(" + json(script).dump() + ")");
            EXPECT_EQ(eval("typeof document.querySelector('iframe').contentWindow.__dmDev"), "undefined");
            // The attempt inside the frame must not have removed the API from the top window.
            EXPECT_EQ(eval("typeof window.__dmDev"), "object");
        });
}

}  // namespace
}  // namespace browser::test
