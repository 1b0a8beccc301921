// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/similarity.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace ot::core {
namespace {

// A character buffer that stays on the stack for titles of ordinary length.
class CharBuffer {
 public:
  CharBuffer() = default;
  CharBuffer(const CharBuffer&) = delete;
  CharBuffer& operator=(const CharBuffer&) = delete;

  void push_back(char32_t c) {
    if (size_ == capacity_) grow();
    data_[size_++] = c;
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] const char32_t* data() const { return data_; }
  [[nodiscard]] char32_t operator[](std::size_t i) const { return data_[i]; }
  [[nodiscard]] bool operator==(const CharBuffer& other) const {
    return size_ == other.size_ && std::equal(data_, data_ + size_, other.data_);
  }

 private:
  void grow() {
    if (heap_.empty()) {
      heap_.assign(data_, data_ + size_);
    }
    heap_.resize(capacity_ * 2);  // keeps what the heap already holds
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  std::array<char32_t, 128> inline_;  // only the first size_ are ever read
  std::vector<char32_t> heap_;
  char32_t* data_ = inline_.data();
  std::size_t size_ = 0;
  std::size_t capacity_ = inline_.size();
};

// Appends the normalised form of each text fed to it, as if the texts were one.
struct Normalizer {
  CharBuffer& out;
  bool pending_blank = false;
  std::u32string mapping;  // one character's lower-case mapping: at most three, no allocation

  void feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const auto byte = static_cast<unsigned char>(s[i]);
      if (byte < 0x80) {
        ++i;
        const bool digit = byte >= '0' && byte <= '9';
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        if (digit || upper || lower) {
          emit(upper ? static_cast<char32_t>(byte + ('a' - 'A')) : static_cast<char32_t>(byte));
        } else {
          separator();
        }
        continue;
      }
      const char32_t c = text::next_char(s, i);
      if (!text::is_alphanumeric(c)) {
        separator();
        continue;
      }
      mapping.clear();
      text::append_lower(mapping, c);
      for (std::size_t k = 0; k < mapping.size(); ++k) emit(mapping[k]);
    }
  }
  void separator() {
    // A run at the very start is dropped; a run at the end never gets its blank written.
    if (out.size() > 0) pending_blank = true;
  }
  void emit(char32_t c) {
    if (pending_blank) {
      out.push_back(U' ');
      pending_blank = false;
    }
    out.push_back(c);
  }
};

void normalize_into(std::string_view title, CharBuffer& out) {
  Normalizer n{out, false, {}};
  // Only the last '(' is looked at: "(dddd)" with four ASCII digits is left out, and the text on
  // both sides of it is read as if it were adjacent.
  const std::size_t open = title.rfind('(');
  if (open != std::string_view::npos) {
    const std::size_t close = title.find(')', open + 1);
    if (close == open + 5 && std::all_of(title.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                         title.begin() + static_cast<std::ptrdiff_t>(close),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
      n.feed(title.substr(0, open));
      n.feed(title.substr(close + 1));
      return;
    }
  }
  n.feed(title);
}

std::uint64_t pair_key(char32_t a, char32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// Counts of the pairs of one title in an open-addressing table, on the stack for ordinary
// titles. Key 0 marks an empty slot: it would be the pair (U+0000, U+0000), and a normalised
// title never holds U+0000.
class PairTable {
 public:
  explicit PairTable(std::size_t pairs) {
    std::size_t capacity = inline_.size();
    while (capacity < pairs * 2) capacity *= 2;
    if (capacity > inline_.size()) {
      heap_.resize(capacity);
      slots_ = heap_.data();
    }
    mask_ = capacity - 1;
    std::fill(slots_, slots_ + capacity, Slot{0, 0});
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
  }
  PairTable(const PairTable&) = delete;
  PairTable& operator=(const PairTable&) = delete;

  void add(std::uint64_t key) {
    Slot& s = slot_for(key);
    s.key = key;
    ++s.count;
  }
  // Takes one occurrence of `key` if any is left; true when it did. Never inserts, so the
  // table holds at most the pairs of one title and always has free slots.
  bool take(std::uint64_t key) {
    Slot& s = slot_for(key);
    if (s.key != key || s.count == 0) return false;
    --s.count;
    return true;
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t count;
  };
  // The slot holding `key`, or the free slot where it would go.
  Slot& slot_for(std::uint64_t key) {
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
    while (slots_[i].key != key && slots_[i].key != 0) i = (i + 1) & mask_;
    return slots_[i];
  }

  std::array<Slot, 64> inline_;  // filled by the constructor as far as it is used
  std::vector<Slot> heap_;
  Slot* slots_ = inline_.data();
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
};

std::size_t pair_count(const CharBuffer& t) {
  return t.size() >= 2 ? t.size() - 1 : t.size();
}

template <typename Fn>
void for_each_pair(const CharBuffer& t, Fn fn) {
  if (t.size() == 1) {
    fn(pair_key(t[0], U'\0'));
    return;
  }
  for (std::size_t i = 0; i + 1 < t.size(); ++i) fn(pair_key(t[i], t[i + 1]));
}

double similarity_of_normalized(const CharBuffer& a, const CharBuffer& b) {
  if (a == b) return 1.0;
  const std::size_t total = pair_count(a) + pair_count(b);
  if (total == 0) return 0.0;
  PairTable table(pair_count(a));
  for_each_pair(a, [&](std::uint64_t key) { table.add(key); });
  std::size_t shared = 0;
  for_each_pair(b, [&](std::uint64_t key) {
    if (table.take(key)) ++shared;
  });
  return 2.0 * static_cast<double>(shared) / static_cast<double>(total);
}

}  // namespace

std::string normalize_title(std::string_view title) {
  CharBuffer chars;
  normalize_into(title, chars);
  std::string out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) text::append_utf8(out, chars[i]);
  return out;
}

BigramCounts bigrams(std::string_view normalized) {
  const std::u32string chars = text::decode(normalized);
  BigramCounts counts;
  if (chars.size() == 1) {
    counts[{chars[0], U'\0'}] = 1;
    return counts;
  }
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) ++counts[{chars[i], chars[i + 1]}];
  return counts;
}

double title_similarity(std::string_view a, std::string_view b) {
  CharBuffer na;
  CharBuffer nb;
  normalize_into(a, na);
  normalize_into(b, nb);
  return similarity_of_normalized(na, nb);
}

std::vector<std::size_t> best_candidates(std::string_view query,
                                         const std::vector<std::string_view>& titles) {
  CharBuffer normalized_query;
  normalize_into(query, normalized_query);
  std::vector<std::size_t> best;
  double best_score = 0.0;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    CharBuffer candidate;
    normalize_into(titles[i], candidate);
    const double score = similarity_of_normalized(normalized_query, candidate);
    if (score < kMinTitleSimilarity) continue;
    if (best.empty() || score > best_score) {
      best.clear();
      best_score = score;
    }
    if (score == best_score) best.push_back(i);
  }
  return best;
}

std::optional<std::size_t> best_candidate(std::string_view query,
                                          const std::vector<std::string_view>& titles) {
  // On equal scores the earlier candidate stays.
  const auto best = best_candidates(query, titles);
  if (best.empty()) return std::nullopt;
  return best.front();
}

}  // namespace ot::core
