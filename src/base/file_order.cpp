#include "base/file_order.h"

namespace base {

KeyedTurns& file_work_turns() {
    // Never destroyed: work may still run on the pool while the process exits.
    static KeyedTurns& turns = *new KeyedTurns;
    return turns;
}

}  // namespace base
