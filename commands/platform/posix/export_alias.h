// A second exported name for an entry point defined in the same file: one
// function, two symbols.
#pragma once

#define ZQ_EXPORT_ALIAS(secondName, target, params) \
  extern "C" ZQ_API int32_t ZQ_CALL secondName params __attribute__((alias(#target)));
