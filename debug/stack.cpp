// Stack use of SDCC functions and the call stack from it.
#include "debug_info.h"

namespace zq::debug {}  // namespace zq::debug
