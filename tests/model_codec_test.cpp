// The simulator's codec: every record survives a round trip field for field,
// and damaged input is refused rather than half read.
#include "model_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace zq::sim {
namespace {

// Fills every field the records' Visit overloads list with random values, so
// that a field the codec drops or misplaces shows in the round trip.
class Randomizer {
 public:
  explicit Randomizer(unsigned seed) : rng_(seed) {}

  template <class T>
  Randomizer& operator()(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      v = Next(2) == 1;
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(Next(Fault::kKinds));  // the records' only enumeration
    } else if constexpr (std::is_integral_v<T>) {
      v = static_cast<T>(rng_());
    } else if constexpr (codec::detail::IsDuration<T>::value) {
      v = T(static_cast<typename T::rep>(Next(100000)));
    } else if constexpr (codec::detail::IsOptional<T>::value) {
      v.emplace();
      (*this)(*v);
    } else if constexpr (codec::detail::IsArray<T>::value) {
      for (auto& e : v) (*this)(e);
    } else if constexpr (codec::detail::IsVector<T>::value) {
      v.resize(Next(9) + 1);
      for (auto& e : v) (*this)(e);
    } else {
      Visit(*this, v);
    }
    return *this;
  }

 private:
  uint64_t Next(uint64_t bound) { return rng_() % bound; }
  std::mt19937_64 rng_;
};

template <class T>
T Random(unsigned seed) {
  T value{};
  Randomizer r(seed);
  r(value);
  return value;
}

// Decoding into a record that starts out differently, then encoding again,
// gives the same bytes: nothing was lost or swapped on the way.
template <class T>
void ExpectRoundTrip(unsigned seed) {
  const T original = Random<T>(seed);
  const auto bytes = codec::Encode(original);
  T decoded = Random<T>(seed + 1000);
  ASSERT_TRUE(codec::Decode(bytes, decoded));
  EXPECT_EQ(codec::Encode(decoded), bytes);
  EXPECT_NE(codec::Encode(Random<T>(seed + 1000)), bytes) << "the seeds gave equal records";
}

TEST(ModelCodec, RecordsSurviveARoundTrip) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    ExpectRoundTrip<Model>(seed);
    ExpectRoundTrip<Fault>(seed);
    ExpectRoundTrip<std::vector<ReceivedFrame>>(seed);
  }
}

TEST(ModelCodec, EmptyOptionalsStayEmpty) {
  Model m;
  m.ident.commStyle.reset();
  m.ident.iniSystem.reset();
  Model decoded = Random<Model>(7);
  ASSERT_TRUE(DecodeModel(EncodeModel(m), decoded));
  EXPECT_FALSE(decoded.ident.commStyle.has_value());
  EXPECT_FALSE(decoded.ident.iniSystem.has_value());
  EXPECT_EQ(decoded.ident.serial, m.ident.serial);
}

TEST(ModelCodec, DamagedInputIsRefused) {
  const auto bytes = EncodeModel(Random<Model>(3));
  Model m;
  auto shorter = bytes;
  shorter.pop_back();
  EXPECT_FALSE(DecodeModel(shorter, m));
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeModel(longer, m));

  // A byte field whose value does not fit in a byte.
  std::vector<uint8_t> tooWide = codec::Encode(uint64_t{256});
  uint8_t b = 0;
  EXPECT_FALSE(codec::Decode(tooWide, b));
  // A vector length far beyond the input must not allocate it.
  std::vector<uint8_t> huge = codec::Encode(uint64_t{1} << 40);
  std::vector<uint8_t> v;
  EXPECT_FALSE(codec::Decode(huge, v));
}

}  // namespace
}  // namespace zq::sim
