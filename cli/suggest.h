// What a mistyped word most likely meant: one rule for commands, options,
// data spaces and symbols, so that every "did you mean" agrees.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::cli {

// The optimal-string-alignment distance: insertions, deletions,
// substitutions and swaps of two neighbouring characters ("raed" is one
// edit from "read") each count 1.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The one of `candidates` closest to `word` when it is close enough to be
// what was meant: within one edit for short names, two for names of six
// characters and more, and a word of two or more characters that begins a
// candidate counts as one edit. nullopt when none is that close, or when two
// different candidates are equally close (the suggestion would be a guess).
std::optional<std::string> Closest(std::string_view word,
                                   const std::vector<std::string>& candidates);

// "a, b or c": the words a message offers instead.
std::string OneOf(const std::vector<std::string>& words);

}  // namespace zq::cli
