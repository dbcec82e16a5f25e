/*
 * Writes only done; helper_main has already written the ready line.
 */
#include "commands/commands.hpp"

namespace varrow {

bool run_whoami(Emitter& out) {
    out.emit(DoneLine{});
    return true;
}

} // namespace varrow
