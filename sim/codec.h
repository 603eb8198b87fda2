// A small field-by-field binary codec for the simulator's plain records, so
// that a simulator in another process (a Windows test under Wine talks to one
// running natively) can be driven in the same terms as one in this process.
//
// Every integer travels as 8 bytes, least significant first, whatever its
// width here, so that 32-bit and 64-bit builds agree (std::size_t differs);
// a decoded value that does not fit its field fails the decode. Records are
// described once by a Visit(archive, record) overload that lists every field
// through Fields(), which refuses to compile when a field is left out.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zq::sim::codec {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

// Stands for any one field when counting an aggregate's fields. Optionals
// are built through their own converting constructor instead, which would
// otherwise make the conversion ambiguous.
struct AnyField {
  template <class T>
  requires(!IsOptional<T>::value) operator T() const;  // never defined: only used unevaluated
};

template <class T, std::size_t... I>
constexpr bool BracesTake(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyField{})...}; };
}

}  // namespace detail

// The number of fields of the aggregate T (at most 64).
template <class T, std::size_t N = 0>
constexpr std::size_t FieldCount() {
  if constexpr (N >= 64) {
    return N;
  } else if constexpr (detail::BracesTake<T>(std::make_index_sequence<N + 1>{})) {
    return FieldCount<T, N + 1>();
  } else {
    return N;
  }
}

// Lists the fields of `record` to the archive; all of them, in order.
template <class Ar, class T, class... F>
void Fields(Ar& ar, T& record, F&... fields) {
  static_assert(sizeof...(F) == FieldCount<std::remove_const_t<T>>(),
                "a field of this record is missing from its Visit overload");
  (void)record;
  (ar(fields), ...);
}

// Appends encoded values.
class Writer {
 public:
  template <class T>
  Writer& operator()(const T& v) {
    Put(v);
    return *this;
  }
  [[nodiscard]] const std::vector<uint8_t>& Bytes() const { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  void Word(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  template <class T>
  void Put(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.push_back(v ? 1 : 0);
    } else if constexpr (std::is_enum_v<T>) {
      Word(static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(v)));
    } else if constexpr (std::is_integral_v<T>) {
      Word(static_cast<uint64_t>(v));
    } else if constexpr (detail::IsDuration<T>::value) {
      Word(static_cast<uint64_t>(static_cast<int64_t>(v.count())));
    } else if constexpr (detail::IsOptional<T>::value) {
      Put(v.has_value());
      if (v) Put(*v);
    } else if constexpr (detail::IsArray<T>::value) {
      for (const auto& e : v) Put(e);
    } else if constexpr (detail::IsVector<T>::value || std::is_same_v<T, std::string>) {
      Word(v.size());
      for (const auto& e : v) Put(e);
    } else {
      Visit(*this, const_cast<T&>(v));  // the visit only reads here
    }
  }

  std::vector<uint8_t> out_;
};

// Reads values back; any shortfall or misfit marks the whole decode failed.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& in) : in_(in) {}

  template <class T>
  Reader& operator()(T& v) {
    Get(v);
    return *this;
  }
  // True when everything read fitted and nothing is left over.
  [[nodiscard]] bool Complete() const { return ok_ && at_ == in_.size(); }
  [[nodiscard]] bool Ok() const { return ok_; }

 private:
  uint64_t Word() {
    if (!ok_ || in_.size() - at_ < 8) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in_[at_ + i]) << (8 * i);
    at_ += 8;
    return v;
  }
  template <class I>
  I Integer() {
    const uint64_t w = Word();
    if constexpr (std::is_signed_v<I>) {
      const auto s = static_cast<int64_t>(w);
      if (s < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<int64_t>(std::numeric_limits<I>::max())) {
        ok_ = false;
      }
      return static_cast<I>(s);
    } else {
      if (w > static_cast<uint64_t>(std::numeric_limits<I>::max())) ok_ = false;
      return static_cast<I>(w);
    }
  }
  template <class T>
  void Get(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      if (!ok_ || at_ >= in_.size() || in_[at_] > 1) {
        ok_ = false;
        v = false;
        return;
      }
      v = in_[at_++] == 1;
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(Integer<std::underlying_type_t<T>>());
    } else if constexpr (std::is_integral_v<T>) {
      v = Integer<T>();
    } else if constexpr (detail::IsDuration<T>::value) {
      v = T(static_cast<typename T::rep>(Integer<int64_t>()));
    } else if constexpr (detail::IsOptional<T>::value) {
      bool has = false;
      Get(has);
      if (has) {
        v.emplace();
        Get(*v);
      } else {
        v.reset();
      }
    } else if constexpr (detail::IsArray<T>::value) {
      for (auto& e : v) Get(e);
    } else if constexpr (detail::IsVector<T>::value || std::is_same_v<T, std::string>) {
      const uint64_t n = Word();
      // Each element takes at least one byte: a count beyond what is left is
      // corrupt, and must not allocate.
      if (n > in_.size() - at_) ok_ = false;
      v.clear();
      for (uint64_t i = 0; ok_ && i < n; ++i) {
        typename T::value_type e{};
        Get(e);
        v.push_back(std::move(e));
      }
    } else {
      Visit(*this, v);
    }
  }

  const std::vector<uint8_t>& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

template <class T>
std::vector<uint8_t> Encode(const T& value) {
  Writer w;
  w(value);
  return w.Take();
}

// False when `bytes` is not exactly one encoded T.
template <class T>
bool Decode(const std::vector<uint8_t>& bytes, T& value) {
  Reader r(bytes);
  r(value);
  return r.Complete();
}

}  // namespace zq::sim::codec
