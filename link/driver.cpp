#include "driver.h"

namespace zq {
namespace {
std::atomic<uint32_t> gBaudRate{kDefaultBaudRate};
}  // namespace

uint32_t BaudRate() { return gBaudRate.load(std::memory_order_relaxed); }
void SetLibraryBaudRate(uint32_t baudRate) { gBaudRate.store(baudRate, std::memory_order_relaxed); }

}  // namespace zq
