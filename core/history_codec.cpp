// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/history_codec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/try.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/rename.h"
#include "core/web/json_reader.h"

namespace ot::core::history_codec {
namespace {

// The nesting bound of the strict reader of replies (web::JsonReader), counted as it counts:
// containers open at once.
constexpr std::size_t kMaxDepth = web::JsonReader::kDefaultMaxDepth;

#ifdef __SSE2__
// Whether `s` holds only bytes that go into a JSON string as they are and need no UTF-8 check:
// printable ASCII other than the quotation mark and the backslash. Paths nearly always do.
bool plain_ascii(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control_max), control_max));
    if ((_mm_movemask_epi8(special) | _mm_movemask_epi8(v)) != 0) return false;
    p += 16;
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}
#else
bool plain_ascii(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}
#endif

// RapidJSON's input stream over a text in memory or a file read in pieces. The reader takes a
// NUL byte for the end of the input, so the caller checks afterwards that the input really
// ended where the reader stopped: a NUL byte is never valid JSON.
class Input {
 public:
  using Ch = char;

  explicit Input(std::string_view text)
      : cur_(text.data()), end_(text.data() + text.size()), base_(cur_), fd_(-1) {}
  explicit Input(int fd) : fd_(fd), buffer_(1 << 16) { refill(); }

  Ch Peek() {
    if (cur_ == end_ && !refill()) return '\0';
    return *cur_;
  }
  Ch Take() {
    if (cur_ == end_ && !refill()) return '\0';
    return *cur_++;
  }
  [[nodiscard]] std::size_t Tell() const {
    return consumed_ + static_cast<std::size_t>(cur_ - base_);
  }
  // Output is never asked of an input stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // Skips a UTF-8 byte-order mark at the start, as the strict reader does.
  void skip_byte_order_mark() {
    if (end_ - cur_ >= 3 && std::memcmp(cur_, "\xEF\xBB\xBF", 3) == 0) cur_ += 3;
  }
  // Whether every byte of the input was taken.
  [[nodiscard]] bool at_end() { return cur_ == end_ && !refill(); }
  [[nodiscard]] int error() const { return error_; }

 private:
  bool refill() {
    if (fd_ < 0 || eof_) return false;
    consumed_ += static_cast<std::size_t>(end_ - base_);
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      base_ = cur_ = end_ = buffer_.data();
      if (n <= 0) {
        if (n < 0) error_ = errno;
        eof_ = true;
        return false;
      }
      end_ += n;
      return true;
    }
  }

  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* base_ = nullptr;  // start of the piece in hand
  int fd_;
  std::vector<char> buffer_;
  std::size_t consumed_ = 0;  // bytes in the pieces before it
  bool eof_ = false;
  int error_ = 0;
};

// The parse events of one history text, turned into records as they come. Members nobody
// declared are checked like the rest (duplicates, nesting, UTF-8) and dropped.
using Each = std::function<void(HistoryBatch&&, const EntriesSpan&)>;

// What a reading keeps: whole batches; the batches without their entries (only counted, and
// their strings not even copied); or, for a text that is one entries array, its entries.
enum class Mode { Whole, Heads, Entries };

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(const Each& each, Mode mode, const Input& input)
      : mode_(mode), input_(input), each_(each) {}

  // The entries read in the Entries mode.
  std::vector<HistoryEntry>& entries() { return current_.entries; }

  std::string error;

  bool Null() { return scalar(Kind::Null); }
  bool Bool(bool) { return scalar(Kind::Other); }
  bool Int(int v) { return signed_number(v); }
  bool Int64(std::int64_t v) { return signed_number(v); }
  bool Double(double) { return scalar(Kind::Other); }
  bool Uint(unsigned v) { return unsigned_number(v); }
  bool Uint64(std::uint64_t v) { return unsigned_number(v); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return string(std::string_view(s, n)); }

  bool StartObject() {
    if (!open_container()) return false;
    switch (expect_) {
      case Expect::Batch:
        current_ = HistoryBatch{};
        place_ = Place::Batch;
        push_level(Place::Batch);
        break;
      case Expect::Entry:
        entry_ = HistoryEntry{};
        made_ = Made{};
        place_ = Place::Entry;
        push_level(Place::Entry);
        break;
      case Expect::Skipped:
        push_level(Place::Skipped);
        break;
      default:
        return refuse(expected_text());
    }
    expect_ = Expect::Key;
    return true;
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view key(s, n);
    Level& level = levels_.back();
    int known = -1;
    if (level.place == Place::Batch) {
      known = key == "id"          ? 0
              : key == "timestamp" ? 1
              : key == "action"    ? 2
              : key == "entries"   ? 3
                                   : -1;
    } else if (level.place == Place::Entry) {
      for (int i = 0; i < static_cast<int>(std::size(kEntryMembers)); ++i) {
        if (key == kEntryMembers[i]) known = i;
      }
    }
    if (!valid_text(key)) return refuse("invalid UTF-8 in a member name");
    if (known >= 0) {
      if (level.seen & (1u << known)) return refuse(fmt::format("duplicate member `{}`", key));
      level.seen |= 1u << known;
    } else {
      for (const auto& k : level.unknown) {
        if (k == key) return refuse(fmt::format("duplicate member `{}`", key));
      }
      level.unknown.emplace_back(key);
    }
    member_ = known;
    expect_ = known < 0 ? Expect::Skipped : Expect::Member;
    return true;
  }

  bool EndObject(rapidjson::SizeType) {
    const Level level = std::move(levels_.back());
    levels_.pop_back();
    if (level.place == Place::Batch) {
      if (!(level.seen & 1u)) return refuse("missing field `id`");
      if (!(level.seen & 2u)) return refuse("missing field `timestamp`");
      if (!(level.seen & 8u)) return refuse("`entries` must be an array");
      each_(std::move(current_), span_);
      place_ = Place::Root;
      expect_ = Expect::Batch;
    } else if (level.place == Place::Entry) {
      if (!(level.seen & 1u)) return refuse("missing field `source`");
      if (!(level.seen & 2u)) return refuse("missing field `newPath`");
      // Half an identity would let undo judge a path by less than was recorded.
      if (made_.device.has_value() != made_.inode.has_value() ||
          made_.size.has_value() != made_.mtime_ns.has_value() ||
          (!made_.device && (made_.size || made_.link_target))) {
        return refuse("an entry's identity is incomplete");
      }
      if (made_.device) {
        entry_.made = MadeIdentity{*made_.device, *made_.inode, made_.size, made_.mtime_ns,
                                   std::move(made_.link_target)};
      }
      if (mode_ != Mode::Heads) current_.entries.push_back(std::move(entry_));
      ++span_.count;
      place_ = Place::Entries;
      expect_ = Expect::Entry;
    } else {
      after_skipped_value();
    }
    return true;
  }

  bool StartArray() {
    if (!open_container()) return false;
    if (expect_ == Expect::Root && mode_ != Mode::Entries) {
      push_level(Place::Root);
      place_ = Place::Root;
      expect_ = Expect::Batch;
    } else if ((expect_ == Expect::Member && place_ == Place::Batch && member_ == 3) ||
               (expect_ == Expect::Root && mode_ == Mode::Entries)) {
      // The reader calls this before it takes the "[", and EndArray before the "]".
      span_ = EntriesSpan{input_.Tell(), 0, 0};
      push_level(Place::Entries);
      place_ = Place::Entries;
      expect_ = Expect::Entry;
    } else if (expect_ == Expect::Skipped) {
      push_level(Place::Skipped);
    } else {
      return refuse(expected_text());
    }
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    const Place place = levels_.back().place;
    levels_.pop_back();
    if (place == Place::Entries) {
      span_.size = input_.Tell() + 1 - span_.offset;
      place_ = Place::Batch;
      expect_ = levels_.empty() ? Expect::Done : Expect::Key;
    } else if (place == Place::Root) {
      expect_ = Expect::Done;
    } else {
      after_skipped_value();
    }
    return true;
  }

 private:
  enum class Place { Root, Batch, Entries, Entry, Skipped };
  enum class Expect { Root, Batch, Entry, Key, Member, Skipped, Done };
  enum class Kind { Null, Other };

  // An entry's identity members as they come; checked together at the entry's end.
  struct Made {
    std::optional<std::uint64_t> device, inode, size;
    std::optional<std::int64_t> mtime_ns;
    std::optional<std::string> link_target;
  };
  static constexpr std::string_view kEntryMembers[] = {"source", "newPath", "device",    "inode",
                                                       "size",   "mtimeNs", "linkTarget"};

  struct Level {
    Place place;
    unsigned seen = 0;                 // declared members met, one bit each
    std::vector<std::string> unknown;  // other members met
  };

  // Checked here rather than by the reader, which would look at every byte of the text one by
  // one (and still let an escaped lone low surrogate, "\udc00", through as bytes that are not
  // UTF-8). Paths are nearly always plain ASCII, which is checked 16 bytes at a time.
  static bool valid_text(std::string_view s) { return plain_ascii(s) || is_valid_utf8(s); }

  bool refuse(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }

  std::string expected_text() const {
    switch (expect_) {
      case Expect::Root:
        return "the history must be an array";
      case Expect::Batch:
        return "a batch must be an object";
      case Expect::Entry:
        return "an entry must be an object";
      case Expect::Member:
        return member_text();
      default:
        return "unexpected value";
    }
  }

  std::string member_text() const {
    if (place_ == Place::Batch) {
      switch (member_) {
        case 0:
          return "invalid type for `id`: expected a string";
        case 1:
          return "invalid type for `timestamp`: expected an unsigned 64-bit integer";
        case 2:
          return "invalid rename action: expected \"move\", \"copy\" or \"symlink\"";
        default:
          return "`entries` must be an array";
      }
    }
    const std::string_view kind = member_ == 5                  ? "a signed 64-bit integer"
                                  : member_ < 2 || member_ == 6 ? "a string"
                                                                : "an unsigned 64-bit integer";
    return fmt::format("invalid type for `{}`: expected {}", kEntryMembers[member_], kind);
  }

  bool open_container() {
    if (levels_.size() >= kMaxDepth) return refuse("JSON nested too deeply");
    return true;
  }

  void push_level(Place place) {
    // Levels keep their vectors' storage between objects: no allocation per entry.
    if (levels_.size() < spare_.size()) {
      Level& spare = spare_[levels_.size()];
      spare.place = place;
      spare.seen = 0;
      spare.unknown.clear();
      levels_.push_back(std::move(spare));
    } else {
      levels_.push_back(Level{place, 0, {}});
      spare_.resize(levels_.size());
    }
  }

  void after_skipped_value() {
    // Back in the object or array that held the skipped value.
    if (levels_.empty()) return;
    const Place outer = levels_.back().place;
    if (outer == Place::Skipped) {
      expect_ = Expect::Skipped;
    } else {
      place_ = outer;
      expect_ = Expect::Key;
    }
  }

  bool scalar(Kind kind) {
    if (expect_ == Expect::Skipped) {
      if (levels_.back().place != Place::Skipped) expect_ = Expect::Key;
      return true;
    }
    // A null id, timestamp, source or new path counts as missing; a null action or entries as
    // of the wrong kind.
    // The identity members are optional: null is as good as missing.
    constexpr std::string_view kBatchMembers[] = {"id", "timestamp"};
    if (expect_ == Expect::Member && kind == Kind::Null && place_ == Place::Entry && member_ >= 2) {
      expect_ = Expect::Key;
      return true;
    }
    if (expect_ == Expect::Member && kind == Kind::Null && member_ < 2) {
      return refuse(fmt::format("missing field `{}`", place_ == Place::Batch
                                                          ? kBatchMembers[member_]
                                                          : kEntryMembers[member_]));
    }
    return refuse(expected_text());
  }

  bool unsigned_number(std::uint64_t v) {
    if (expect_ != Expect::Member) return scalar(Kind::Other);
    if (place_ == Place::Batch && member_ == 1) {
      current_.timestamp = v;
    } else if (place_ == Place::Entry && member_ >= 2 && member_ <= 4) {
      (member_ == 2 ? made_.device : member_ == 3 ? made_.inode : made_.size) = v;
    } else if (place_ == Place::Entry && member_ == 5 &&
               v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      made_.mtime_ns = static_cast<std::int64_t>(v);
    } else {
      return scalar(Kind::Other);
    }
    expect_ = Expect::Key;
    return true;
  }

  bool signed_number(std::int64_t v) {
    // The reader hands over negative integers only.
    if (expect_ == Expect::Member && place_ == Place::Entry && member_ == 5) {
      made_.mtime_ns = v;
      expect_ = Expect::Key;
      return true;
    }
    return scalar(Kind::Other);
  }

  bool string(std::string_view s) {
    if (!valid_text(s)) return refuse("invalid UTF-8 in a string");
    if (expect_ != Expect::Member) return scalar(Kind::Other);
    if (place_ == Place::Batch) {
      if (member_ == 0) {
        current_.id.assign(s);
      } else if (member_ == 2) {
        if (s == "move")
          current_.action = RenameAction::Move;
        else if (s == "copy")
          current_.action = RenameAction::Copy;
        else if (s == "symlink")
          current_.action = RenameAction::Symlink;
        else
          return refuse(member_text());
      } else {
        return refuse(member_text());
      }
    } else if (member_ < 2) {
      if (mode_ != Mode::Heads) (member_ == 0 ? entry_.source : entry_.new_path).assign(s);
    } else if (member_ == 6) {
      if (mode_ != Mode::Heads) made_.link_target.emplace(s);
    } else {
      return refuse(member_text());
    }
    expect_ = Expect::Key;
    return true;
  }

  std::vector<Level> levels_;
  std::vector<Level> spare_;
  Place place_ = Place::Root;
  Expect expect_ = Expect::Root;
  int member_ = -1;
  const Mode mode_;
  const Input& input_;
  const Each& each_;
  EntriesSpan span_;  // of the batch being read
  HistoryBatch current_;
  HistoryEntry entry_;
  Made made_;
};

tl::expected<void, std::string> read_from(Input& input, const Each& each, Mode mode,
                                          std::vector<HistoryEntry>* entries = nullptr) {
  input.skip_byte_order_mark();
  Builder builder(each, mode, input);
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(input, builder);
  if (input.error() != 0) return tl::make_unexpected(fmt::format("read error {}", input.error()));
  if (!result) {
    if (!builder.error.empty()) return tl::make_unexpected(std::move(builder.error));
    return tl::make_unexpected(
        fmt::format("{} at byte {}", rapidjson::GetParseError_En(result.Code()), result.Offset()));
  }
  if (!input.at_end()) return tl::make_unexpected(std::string("unexpected NUL byte in JSON text"));
  if (entries != nullptr) *entries = std::move(builder.entries());
  return {};
}

tl::expected<History, std::string> read_whole(Input& input) {
  History history;
  const Each keep = [&](HistoryBatch&& b, const EntriesSpan&) { history.push_back(std::move(b)); };
  OT_TRY_VOID(read_from(input, keep, Mode::Whole));
  return history;
}

}  // namespace

tl::expected<History, std::string> read(int fd) {
  Input input(fd);
  return read_whole(input);
}

tl::expected<void, std::string> read_each(int fd, const std::function<void(HistoryBatch&&)>& each) {
  Input input(fd);
  const Each pass = [&](HistoryBatch&& b, const EntriesSpan&) { each(std::move(b)); };
  return read_from(input, pass, Mode::Whole);
}

tl::expected<void, std::string> scan(
    int fd, const std::function<void(HistoryBatch&&, const EntriesSpan&)>& each) {
  Input input(fd);
  return read_from(input, each, Mode::Heads);
}

tl::expected<std::vector<HistoryEntry>, std::string> parse_entries(std::string_view text) {
  Input input(text);
  std::vector<HistoryEntry> entries;
  const Each none = [](HistoryBatch&&, const EntriesSpan&) {};
  OT_TRY_VOID(read_from(input, none, Mode::Entries, &entries));
  return entries;
}

tl::expected<History, std::string> parse(std::string_view text) {
  Input input(text);
  return read_whole(input);
}

namespace detail {
namespace {

void append_text(std::string& out, std::string_view bytes) {
  if (!plain_ascii(bytes)) {
    json::append_string(out, bytes);
    return;
  }
  out += '"';
  out += bytes;
  out += '"';
}

// A member's name, after the separator from the one before it.
void append_name(std::string& out, Layout layout, int level, std::string_view name, bool first) {
  if (!first) out += ',';
  new_line(out, layout, level);
  out += '"';
  out += name;
  out += layout == Layout::Pretty ? "\": " : "\":";
}

}  // namespace

void append_batch_head(std::string& out, const HistoryBatch& batch, Layout layout) {
  append_name(out, layout, 2, "id", true);
  append_text(out, batch.id);
  append_name(out, layout, 2, "timestamp", false);
  fmt::format_to(std::back_inserter(out), "{}", batch.timestamp);
  append_name(out, layout, 2, "action", false);
  out += '"';
  out += action_name(batch.action);
  out += '"';
  append_name(out, layout, 2, "entries", false);
}

void append_entry(std::string& out, const HistoryEntry& entry, Layout layout) {
  append_name(out, layout, 4, "source", true);
  append_text(out, entry.source);
  append_name(out, layout, 4, "newPath", false);
  append_text(out, entry.new_path);
  if (const auto& made = entry.made) {
    append_name(out, layout, 4, "device", false);
    fmt::format_to(std::back_inserter(out), "{}", made->device);
    append_name(out, layout, 4, "inode", false);
    fmt::format_to(std::back_inserter(out), "{}", made->inode);
    if (made->size) {
      append_name(out, layout, 4, "size", false);
      fmt::format_to(std::back_inserter(out), "{}", *made->size);
    }
    if (made->mtime_ns) {
      append_name(out, layout, 4, "mtimeNs", false);
      fmt::format_to(std::back_inserter(out), "{}", *made->mtime_ns);
    }
    if (made->link_target) {
      append_name(out, layout, 4, "linkTarget", false);
      append_text(out, *made->link_target);
    }
  }
}

}  // namespace detail
}  // namespace ot::core::history_codec
