#include "suggest.h"

#include <algorithm>

namespace zq::cli {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one before the previous is needed for swaps.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> Closest(std::string_view word,
                                   const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  bool tied = false;
  for (const auto& c : candidates) {
    if (c == word) return c;
    std::size_t d = EditDistance(word, c);
    if (word.size() >= 2 && c.starts_with(word)) d = std::min<std::size_t>(d, 1);
    const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, c.size() / 3));
    if (d > allowed) continue;
    if (!best || d < bestDistance) {
      best = c;
      bestDistance = d;
      tied = false;
    } else if (d == bestDistance && c != *best) {
      tied = true;
    }
  }
  if (tied) return std::nullopt;
  return best;
}

std::string OneOf(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

}  // namespace zq::cli
