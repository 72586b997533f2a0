#pragma once
// The page-side halves of the command bridge, injected into the top frame of every
// application web view.

#include <string_view>

namespace shell {

// The name of the isolated script world that alone holds the native message handler, and the
// handler's name inside it.
inline constexpr const char* kBridgeWorld = "casement-bridge";
inline constexpr const char* kBridgeHandler = "casement";

// Runs in the isolated world: forwards "casement:invoke" DOM events with the engine's view of
// the document's origin and hands the native reply back as a "casement:reply" event.
std::string_view bridge_world_script();

// Runs in the page's world: window.__CASEMENT__ = { invoke, listen, emit, emitTo, __dispatch }.
std::string_view bridge_page_script();

}  // namespace shell
