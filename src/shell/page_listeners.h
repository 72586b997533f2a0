#pragma once
// Which events one page listens to, as it registered them through the event plug-in. A new
// document starts with none. Used on the thread that owns the page.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace shell {

class PageListeners {
public:
    bool listens_to(std::string_view event) const;
    void add(const std::string& event, std::uint32_t id);
    void remove(const std::string& event, std::uint32_t id);
    void clear() { listeners_.clear(); }

private:
    std::map<std::string, std::set<std::uint32_t>, std::less<>> listeners_;
};

}  // namespace shell
