// A second exported name for an entry point: on Windows the module-definition
// file names it (alias = target), so nothing is emitted here.
#pragma once

#define ZQ_EXPORT_ALIAS(secondName, target, params)
