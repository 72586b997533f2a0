#include "app/avatar_services.h"

#include "desktop/avatar_overlay.h"
#include "desktop/avatars.h"

namespace app {

void add_avatar_services(shell::Application& app, Program& program) {
    SetupServices& services = program.services;
    services.setup_avatar_overlay = [&program](shell::Application& running) -> base::Status {
        if (!program.pages) {
            return base::fail("the avatar overlay needs the application pages");
        }
        return avatar_overlay::setup_avatar_overlay(*program.pages, running,
                                                    avatars::avatars_root(program.data_home));
    };
    services.toggle_avatar_overlay = [&app, &program] {
        avatar_overlay::toggle_avatar_overlay(avatar_overlay::OverlayContext{
            .app = &app, .avatars_root = avatars::avatars_root(program.data_home), .events = program.page_events});
    };
}

}  // namespace app
