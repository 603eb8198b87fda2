#include "probe.h"

namespace zq::sim {

Answer Respond(Model& model, std::span<const uint8_t> frame) {
  Answer answer;
  using Family = bool (*)(Model&, std::span<const uint8_t>, Answer&);
  static constexpr Family kFamilies[] = {
      RespondIdentification, RespondMemory, RespondCpu, RespondBreakpoints, RespondJtag,
  };
  for (Family family : kFamilies) {
    if (family(model, frame, answer)) return answer;
  }
  // A command this probe does not know is refused.
  answer.ack = kRefusal;
  return answer;
}

}  // namespace zq::sim
