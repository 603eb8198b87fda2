// The arguments of requests, read with the checks a client's mistakes need:
// a member of the wrong type is a failed request naming it, never a throw
// from the JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter.h"

namespace zq::cli::dap {

// A request the adapter cannot carry out as asked: answered with
// success: false and this message.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const Json& Member(const Json& args, const char* key) {
  static const Json kNull;
  if (!args.is_object()) return kNull;
  const auto it = args.find(key);
  return it == args.end() ? kNull : *it;
}

inline std::string Text(const Json& args, const char* key, std::string fallback = {}) {
  const Json& v = Member(args, key);
  if (v.is_null()) return fallback;
  if (!v.is_string()) throw RequestError(std::string(key) + " must be a string");
  return v.get<std::string>();
}

inline bool Flag(const Json& args, const char* key, bool fallback) {
  const Json& v = Member(args, key);
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) throw RequestError(std::string(key) + " must be true or false");
  return v.get<bool>();
}

inline int64_t Number(const Json& args, const char* key, std::optional<int64_t> fallback = {}) {
  const Json& v = Member(args, key);
  if (v.is_null() && fallback) return *fallback;
  if (!v.is_number_integer()) throw RequestError(std::string(key) + " must be a whole number");
  return v.get<int64_t>();
}

inline std::vector<Json> List(const Json& args, const char* key) {
  const Json& v = Member(args, key);
  if (v.is_null()) return {};
  if (!v.is_array()) throw RequestError(std::string(key) + " must be a list");
  return {v.begin(), v.end()};
}

}  // namespace zq::cli::dap
