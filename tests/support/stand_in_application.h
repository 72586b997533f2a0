#pragma once
// A stand-in desktop application for tests: registered in private desktop folders as the
// default handler of some types (MIME types, or "x-scheme-handler/<scheme>" for addresses), it
// writes down the argument it was started with. GIO reads the desktop's handlers once per
// process, so a test makes one in a fresh process, before anything asks for a handler.
//
//   const support::StandInApplication browser(folder, "browser", {"x-scheme-handler/https"}, "%u");
//   ... open an address ...
//   pump_until([&] { return browser.argument().has_value(); });

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {

class StandInApplication {
  public:
    // The application "kestrova-test-<name>", installed under `folder`, which becomes this
    // process's XDG_DATA_HOME and XDG_CONFIG_HOME. `field` is the desktop entry's field code
    // for its argument: "%u" for an address, "%f" for a file's path.
    StandInApplication(const TempDir& folder, const std::string& name, const std::vector<std::string>& types,
                       const char* field)
        : folder_(folder), given_(folder / ("given-" + name)) {
        const std::string id = "kestrova-test-" + name + ".desktop";
        const std::filesystem::path program =
            folder.write("bin/" + name, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                            given_.string() + "\"\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::string listed;
        std::string cache = "[MIME Cache]\n";
        std::string defaults = "[Default Applications]\n";
        for (const std::string& type : types) {
            listed += type + ";";
            cache += type + "=" + id + ";\n";
            defaults += type + "=" + id + ";\n";
        }
        folder.write("data/applications/" + id, "[Desktop Entry]\nType=Application\nName=Stand-in " + name +
                                                    "\nExec=" + program.string() + " " + field +
                                                    "\nMimeType=" + listed + "\n");
        // Installed handlers are found through the cache that desktop-database tools keep; the
        // user's own choices, which come first, through mimeapps.list.
        folder.write("data/applications/mimeinfo.cache", cache);
        folder.write("config/mimeapps.list", defaults);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }

    // What the application was started with, once it has run.
    std::optional<std::string> argument() const {
        if (!std::filesystem::exists(given_)) {
            return std::nullopt;
        }
        return folder_.read(given_);
    }

  private:
    const TempDir& folder_;
    std::filesystem::path given_;
};

}  // namespace support
