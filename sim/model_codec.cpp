#include "model_codec.h"

namespace zq::sim {

std::vector<uint8_t> EncodeModel(const Model& model) { return codec::Encode(model); }

bool DecodeModel(const std::vector<uint8_t>& bytes, Model& model) {
  return codec::Decode(bytes, model);
}

}  // namespace zq::sim
