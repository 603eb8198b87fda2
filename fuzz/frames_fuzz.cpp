// Any byte stream through the simulator's frame delimiting and firmware
// model: no crash, no hang, every frame taken is inside the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "frames.h"
#include "probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static zq::sim::Model model;
  std::span<const uint8_t> rest(data, size);
  while (!rest.empty()) {
    const zq::sim::FrameExtent e = zq::sim::ExtentOf(rest);
    std::size_t take = e.length;
    if (e.kind == zq::sim::FrameExtent::kUntilQuiet) take = rest.size();  // the line went quiet
    if (e.kind == zq::sim::FrameExtent::kNeedMore || take == 0 || take > rest.size()) {
      if (e.kind != zq::sim::FrameExtent::kNeedMore || e.length <= rest.size()) std::abort();
      break;  // cut short: the simulator drops it after a silence
    }
    const zq::sim::Answer a = zq::sim::Respond(model, rest.first(take));
    if (a.reply.size() > 65536) std::abort();
    rest = rest.subspan(take);
  }
  return 0;
}
