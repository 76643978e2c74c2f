// The data-frame subsystem's front door: its types and the factory of the
// frame half of the data module, which the module manager completes.
#pragma once

#include "data/column.h"
#include "data/data_array.h"
#include "data/data_frame.h"
#include "runtime/value.h"

namespace quorvel {

// The eight frame and array functions of the data module.
Value create_data_module();

}  // namespace quorvel
