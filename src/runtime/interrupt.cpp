// The stop of a script that an interrupt request reached: an error at the step it reached,
// which ends the running input as any error does.
#include "runtime/interrupt.h"

#include "runtime/value.h"

namespace quorvel {

void stop_for_interrupt(const SourceSpan& where) {
    throw RuntimeError("interrupted", where,
                       "Ctrl-C stopped the input here; what it bound before stays bound");
}

}  // namespace quorvel
