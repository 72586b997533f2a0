#pragma once
// The content security policy of the application's pages, directive by directive.

#include <map>
#include <string>

namespace shell {

// Directive name ("script-src") to its space-separated sources ("'self' 'unsafe-inline'").
using CspDirectives = std::map<std::string, std::string>;

}  // namespace shell
