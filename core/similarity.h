// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How alike two titles are, from 0.0 to 1.0: both are normalised (a year in parentheses dropped,
// letter case and punctuation evened out) and their adjacent character pairs, blanks and digits
// included, are compared with the Sørensen–Dice coefficient. The online lookups pick among a
// service's search results with best_candidate().

#include <cstddef>  // std::size_t
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // std::pair
#include <vector>

namespace ot::core {

// Lower-case alphanumeric runs joined by single blanks, nothing at either end; may be empty.
[[nodiscard]] std::string normalize_title(std::string_view title);

// The adjacent pairs of a normalised title with their counts. A title of one character gives
// the one pair (c, U+0000); the empty title gives none.
using BigramCounts = std::map<std::pair<char32_t, char32_t>, std::uint32_t>;
[[nodiscard]] BigramCounts bigrams(std::string_view normalized);

// Symmetric; exactly 1.0 when both titles normalise to the same text (both empty included).
[[nodiscard]] double title_similarity(std::string_view a, std::string_view b);

// A candidate needs at least this score to match at all.
inline constexpr double kMinTitleSimilarity = 0.35;

// The index of the best of `titles` for `query`: the highest score of at least
// kMinTitleSimilarity, the earlier title on equal scores; nothing when none qualifies.
[[nodiscard]] std::optional<std::size_t> best_candidate(
    std::string_view query, const std::vector<std::string_view>& titles);

// Every index of `titles` that best_candidate could pick: all those whose score is the best one
// (and at least kMinTitleSimilarity), in order; empty when none qualifies.
[[nodiscard]] std::vector<std::size_t> best_candidates(std::string_view query,
                                                       const std::vector<std::string_view>& titles);

}  // namespace ot::core
