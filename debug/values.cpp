// Reading, showing and writing C values on the target.
#include "debug_info.h"

namespace zq::debug {}  // namespace zq::debug
