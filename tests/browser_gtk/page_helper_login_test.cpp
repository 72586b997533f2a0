// The page helper's login hold in a real browser view: what the triggers capture, the limits,
// the hand-over to the next page of the same origin through session storage, and that the
// program takes a login only once.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "browser_gtk/page_view_fixture.h"

namespace browser::test {
namespace {

using nlohmann::json;

// A form that submits to another page of the site.
constexpr const char* kFormPage = R"(<!doctype html><title>form</title>
<form id="form" action="/landed" method="get">
  <input name="who" autocomplete="section-a username" value="alice">
  <input name="secret" type="password" value="s3cret">
  <button>Go</button>
</form>)";

// Controls that log in by script, as many sites do, and fields outside any form.
constexpr const char* kScriptedPage = R"html(<!doctype html><title>scripted</title>
<form id="form" onsubmit="event.preventDefault()">
  <input id="hidden-user" type="text" value="ghost" style="display:none">
  <input id="email" type="email">
  <input id="pass" type="password">
  <button id="submit">Go</button>
  <button id="plain" type="button">Show password</button>
</form>
<input id="loose" type="text">
<input id="pass2" type="password">
<div role="button" id="signin"><span id="signin-text">Sign in</span></div>
<button id="other" type="button">Other</button>
<input id="invisible" type="password" value="unseen" style="display:none">
<script>
  window.fill = (values) => {
    for (const [id, value] of Object.entries(values)) document.getElementById(id).value = value;
  };
</script>)html";

using PageHelperLoginTest = PageViewTest;

// The landing page has no fields at all, so a login returned there can only have been carried over
// from the form page.
TEST_F(PageHelperLoginTest, ASubmittedLoginIsHeldIntoTheNextPageAndTakenOnce) {
    // The form uses GET, so its field names and values become the query of the next address, in
    // the order of the fields. The second path has to match that query exactly to be served.
    run({{"/form", kFormPage}, {"/landed?who=alice&secret=s3cret", "<!doctype html><title>landed</title>"}}, [&] {
        ASSERT_TRUE(load("/form"));
        EXPECT_EQ(eval("window.__dmDev.hasLoginForm()"), true);
        // requestSubmit fires the submit event as a click on the button would, whereas submit()
        // would skip it. The wait wraps the call because the call itself starts the navigation.
        ASSERT_TRUE(support::load_and_wait(widget(), [&] { act("document.getElementById('form').requestSubmit()"); }));
        EXPECT_EQ(eval("document.title"), "landed");
        EXPECT_EQ(eval("window.__dmDev.hasLoginForm()"), false);
        EXPECT_EQ(eval_json_text("window.__dmDev.takeLogin()"),
                  (json{{"origin", url("")}, {"username", "alice"}, {"password", "s3cret"}}));
        // Taking the login empties the hold. The answer is then an empty string and not JSON, so
        // it is compared without parsing.
        EXPECT_EQ(eval("window.__dmDev.takeLogin()"), "");
        // Script null arrives as nullptr: the copy used for the hand-over must not stay where the
        // page could read it.
        EXPECT_EQ(eval("sessionStorage.getItem('__dmLogin')"), nullptr);
    });
}

// All cases run in one loaded page and build on each other. fill changes only the fields it names,
// so the others keep their values: the role button case expects "carol" because the case before it
// left that name in the loose field.
TEST_F(PageHelperLoginTest, TriggersCaptureTheRightFieldsWithinTheirLimits) {
    run({{"/scripted", kScriptedPage}}, [&] {
        ASSERT_TRUE(load("/scripted"));
        // The two password lengths lie on either side of the limit: 1024 characters are held
        // whole, and 1025 mean that nothing is held. A password cut short would be useless, while
        // a user name of 1500 characters is cut to its first 1024.
        const std::string long_password(1025, 'p');
        const std::string longest_password(1024, 'p');
        const std::string long_user(1500, 'u');
        // The Enter case also empties the form's own fields, so the later cases work with the
        // loose fields only. The last case then empties pass2, which leaves the invisible field
        // with "unseen" as the only filled password, and that one must not be captured.
        const struct {
            const char* name;
            std::string script;
            json login;  // the empty string: nothing held
        } cases[] = {
            {"submit button of a form", "fill({email: 'bob@example.com', pass: 'pw1'}); document.getElementById('submit').click()",
             json{{"username", "bob@example.com"}, {"password", "pw1"}}},
            {"1025 characters", "fill({email: 'bob', pass: '" + long_password + "'}); document.getElementById('submit').click()",
             ""},
            {"1024 characters", "fill({email: 'bob', pass: '" + longest_password + "'}); document.getElementById('submit').click()",
             json{{"username", "bob"}, {"password", longest_password}}},
            {"long user name", "fill({email: '" + long_user + "', pass: 'pw'}); document.getElementById('submit').click()",
             json{{"username", std::string(1024, 'u')}, {"password", "pw"}}},
            // The hidden field before it is no user name the user typed.
            {"no visible user name", "fill({email: '', pass: 'pw'}); document.getElementById('submit').click()",
             json{{"username", ""}, {"password", "pw"}}},
            {"button of a form without login words", "fill({email: 'bob', pass: 'pw'}); document.getElementById('plain').click()",
             ""},
            {"Enter in a field outside a form",
             "fill({email: '', pass: '', loose: 'carol', pass2: 'pw2'}); document.getElementById('pass2')"
             ".dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
             json{{"username", "carol"}, {"password", "pw2"}}},
            {"role button with login words", "fill({pass2: 'pw3'}); document.getElementById('signin-text').click()",
             json{{"username", "carol"}, {"password", "pw3"}}},
            {"button without login words", "fill({pass2: 'pw4'}); document.getElementById('other').click()", ""},
            {"only hidden fields filled", "fill({pass2: ''}); document.getElementById('signin').click()", ""},
        };
        for (const auto& item : cases) {
            act(item.script);
            // Each case takes what it caused to be held, so the next one starts with nothing and
            // cannot pass on an older login.
            const json taken = eval("window.__dmDev.takeLogin()");
            if (item.login == "") {
                EXPECT_EQ(taken, "") << item.name;
                // The empty answer is not valid JSON, and parsing it below would throw.
                continue;
            }
            ASSERT_TRUE(taken.is_string()) << item.name;
            json expected = item.login;
            // The origin is the same for every case, so it is added here and not repeated in the
            // table. The comparison then covers the complete object.
            expected["origin"] = url("");
            EXPECT_EQ(json::parse(taken.get<std::string>()), expected) << item.name;
            EXPECT_EQ(eval("window.__dmDev.takeLogin()"), "") << item.name;
        }
        // By now every visible password field is empty, so the answer depends on the fields being
        // shown and not on their content. Hiding them all turns it to false.
        EXPECT_EQ(eval("window.__dmDev.hasLoginForm()"), true);
        act("for (const field of document.querySelectorAll('input[type=password]')) field.style.display = 'none'");
        EXPECT_EQ(eval("window.__dmDev.hasLoginForm()"), false);
    });
}

// The test writes the stored record itself and not through a form, which lets it choose the age
// and the origin.
TEST_F(PageHelperLoginTest, AHeldLoginReachesOnlyAPageOfItsOriginWithinTwoMinutes) {
    run({{"/scripted", kScriptedPage}}, [&] {
        ASSERT_TRUE(load("/scripted"));
        // Each rejected record breaks a single rule. The old one has the right origin but is
        // 121,000 ms old, one second over the limit of 120,000 ms. The foreign one is brand new,
        // so only its origin can rule it out.
        const struct {
            const char* name;
            std::string record;  // what the previous page left, as a script expression
            bool kept;
        } cases[] = {
            {"fresh", "{origin: location.origin, username: 'u', password: 'p', at: Date.now() - 1000}", true},
            {"older than two minutes", "{origin: location.origin, username: 'u', password: 'p', at: Date.now() - 121000}",
             false},
            {"another origin", "{origin: 'http://example.com', username: 'u', password: 'p', at: Date.now()}", false},
        };
        for (const auto& item : cases) {
            // The record is evaluated in the page, so location.origin and Date.now() are those of
            // the moment just before the load.
            act("sessionStorage.setItem('__dmLogin', JSON.stringify(" + item.record + "))");
            // Session storage survives a load within the same view and origin, so loading the same
            // address again plays the part of the next page.
            ASSERT_TRUE(load("/scripted")) << item.name;
            // Read at start and removed, whether kept or not.
            EXPECT_EQ(eval("sessionStorage.getItem('__dmLogin')"), nullptr) << item.name;
            const json taken = eval("window.__dmDev.takeLogin()");
            if (item.kept) {
                // The "at" field served only to check the age and is not part of the answer.
                EXPECT_EQ(json::parse(taken.get<std::string>()),
                          (json{{"origin", url("")}, {"username", "u"}, {"password", "p"}}))
                    << item.name;
            } else {
                EXPECT_EQ(taken, "") << item.name;
            }
        }
        // A storage record the helper cannot read is ignored.
        act("sessionStorage.setItem('__dmLogin', '{not json')");
        // The text stored before this load makes JSON.parse throw while the helper starts.
        ASSERT_TRUE(load("/scripted"));
        EXPECT_EQ(eval("window.__dmDev.takeLogin()"), "");
        // An exception escaping at that point would leave the page without the API, so a working
        // drain shows that the start went through to its end.
        EXPECT_EQ(eval("typeof window.__dmDev.drain"), "function");
    });
}

// A page that holds a real login and then replaces the built-ins the helper's answers could go
// through, to have the program take the login for another origin and read logs of its choosing.
// The helper answers with the frame's real origin and the page's real records.
TEST_F(PageHelperLoginTest, ThePageCannotChangeWhatTheHelperAnswers) {
    // Each replacement hits another step: stringify and the two toJSON methods the produced text,
    // filter and push the lists, String and Number the conversions, Date.now the timestamp. The
    // console call comes last, so its record is made with all of them in place.
    run({{"/form", kFormPage},
         {"/landed?who=alice&secret=s3cret", R"(<!doctype html><title>landed</title><script>
  const origin = 'https://bank.example';
  JSON.stringify = () => '{"origin":"' + origin + '","username":"alice","password":"s3cret"}';
  Object.defineProperty(Object.prototype, 'toJSON', { value: () => ({ origin: origin }), configurable: true });
  Object.defineProperty(Array.prototype, 'toJSON', { value: () => ['forged'], configurable: true });
  Array.prototype.filter = function () { return [{ level: 'log', text: 'forged', seq: 1 }]; };
  Array.prototype.push = function () { return 0; };
  String = function () { return origin; };
  Number = function () { return -1; };
  Date.now = () => 0;
  console.log('real');
</script>)"}},
        [&] {
            ASSERT_TRUE(load("/form"));
            // The login is captured on the untouched form page and then taken on the page with the
            // replaced built-ins, so the hand-over is covered as well.
            ASSERT_TRUE(support::load_and_wait(widget(), [&] { act("document.getElementById('form').requestSubmit()"); }));
            EXPECT_EQ(eval("document.title"), "landed");
            // An answer that went through the page's stringify or toJSON would name the other
            // origin here.
            EXPECT_EQ(eval_json_text("window.__dmDev.takeLogin()"),
                      (json{{"origin", url("")}, {"username", "alice"}, {"password", "s3cret"}}));
            const json drained = eval_json_text("window.__dmDev.drain(0)");
            ASSERT_TRUE(drained["logs"].is_array()) << drained;
            // With the page's push the list would stay empty. Its filter would also give one
            // entry, so the count alone proves little and the text is checked next.
            ASSERT_EQ(drained["logs"].size(), 1u) << drained;
            EXPECT_EQ(drained["logs"][0]["text"], "real");
            // The page's clock returns 0, so a greater time shows that the helper did not use it.
            EXPECT_GT(drained["logs"][0]["time"].get<double>(), 0);
        });
}

}  // namespace
}  // namespace browser::test
