#pragma once
// The page-side halves of the command bridge, injected into the top frame of every
// application web view. Their text is compiled in from scripts/bridge_world.js and
// scripts/bridge_page.js.

#include <string_view>

#include "shell/identity.h"

namespace shell {

// The name of the isolated script world that alone holds the native message handler, and the
// handler's name inside it: the shell's name (the page scripts speak to the handler by it).
inline constexpr const char* kBridgeWorld = "casement-bridge";
inline constexpr const char* kBridgeHandler = kShellName.data();
static_assert(std::string_view(kBridgeWorld).starts_with(kShellName) &&
              std::string_view(kBridgeWorld).substr(kShellName.size()) == "-bridge");

// Runs in the isolated world: forwards "casement:invoke" DOM events with the engine's view of
// the document's origin and hands the native reply back as a "casement:reply" event.
// Only strings cross between the worlds: DOM event details that are objects do not survive
// the crossing, and a string costs one copy. The page cannot see this world's handler, nor
// change what location.origin reads here. A small call goes to the native side as one string,
// "<origin>\n<detail>"; a large one, or one with large string arguments, as the list
// [origin, detail, parts...]: joining them into one string would copy a large call once more.
std::string_view bridge_world_script();

// Runs in the page's world: window.__CASEMENT__ = { invoke, listen, emit, emitTo, __dispatch }.
// Byte answers arrive as one character per byte after a "b<id>" line and become a Uint8Array
// there, in the page's own world.
std::string_view bridge_page_script();

}  // namespace shell
