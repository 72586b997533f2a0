/*
 * A timeout is only logged, so unfinished file work delays an exit or restart by about five
 * seconds but does not cancel it.
 */
#include "app/pending_writes.h"

#include "base/file_order.h"
#include "base/log.h"

namespace app {

void let_pending_writes_land(PendingWritesBefore moment) {
    if (!base::file_work_turns().wait_until_idle(kPendingWritesLimit)) {
        base::log::warn("desktop", "settings were still being written when the program {}",
                        moment == PendingWritesBefore::exit ? "ended" : "restarted");
    }
}

}  // namespace app
