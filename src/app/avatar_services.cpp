/*
 * Stores two callbacks that read `program` when they run, not when they are made, so it must
 * outlive them. The toggle takes no arguments and therefore also holds a reference to `app`, while
 * the setup is handed the running application.
 */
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
        return desktop::setup_avatar_overlay(*program.pages, running,
                                                    desktop::avatars_root(program.data_home));
    };
    services.toggle_avatar_overlay = [&app, &program] {
        desktop::toggle_avatar_overlay(desktop::OverlayContext{
            .app = &app, .avatars_root = desktop::avatars_root(program.data_home), .events = program.page_events});
    };
}

}  // namespace app
