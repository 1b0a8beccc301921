// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to the dispatcher (and its tests): strict reading of one command's arguments object.
// Every error text names the command and the argument, never the value that was sent, so
// nothing the page typed (a credential, say) comes back in an error.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "base/try.h"
#include "core/json.h"

namespace ot::commands {

class CommandArgs {
  template <typename Parse>
  using parsed_t = std::invoke_result_t<Parse, const core::Json&>;

 public:
  // `args` must outlive this reader.
  CommandArgs(std::string_view command, const core::Json& args) : command_(command), args_(args) {}
  // A reader held to the keys that the command's table entry names: reading any other key is
  // an error, and `unread` tells a named key that no accessor asked for. Both mean the table and
  // its handler disagree. `declared` must outlive the reader too.
  CommandArgs(std::string_view command, std::span<const std::string_view> declared,
              const core::Json& args)
      : command_(command), args_(args), declared_(declared), held_(true) {}

  // Required arguments: missing or null, the wrong JSON kind, a fraction or an integer out of
  // range are errors.
  [[nodiscard]] tl::expected<std::string, std::string> text(std::string_view key) const {
    return required<std::string>(key);
  }
  [[nodiscard]] tl::expected<std::vector<std::string>, std::string> texts(
      std::string_view key) const {
    return required<std::vector<std::string>>(key);
  }
  [[nodiscard]] tl::expected<std::int32_t, std::string> int32(std::string_view key) const {
    return required<std::int32_t>(key);
  }
  [[nodiscard]] tl::expected<std::uint32_t, std::string> uint32(std::string_view key) const {
    return required<std::uint32_t>(key);
  }
  [[nodiscard]] tl::expected<std::uint64_t, std::string> uint64(std::string_view key) const {
    return required<std::uint64_t>(key);
  }
  [[nodiscard]] tl::expected<std::map<std::string, std::string>, std::string> text_map(
      std::string_view key) const {
    return required<std::map<std::string, std::string>>(key);
  }

  // Missing or null is absent; anything else must be an unsigned 32-bit integer.
  [[nodiscard]] tl::expected<std::optional<std::uint32_t>, std::string> optional_uint32(
      std::string_view key) const {
    OT_TRY_VOID(note_read(key));
    auto v = core::json::optional_member<std::uint32_t>(args_, key);
    if (!v) return fail(v.error());
    return *v;
  }

  // An enumeration: a JSON string that its owner's `parse` accepts.
  template <typename Parse>
  [[nodiscard]] auto enumeration(std::string_view key, Parse parse) const -> parsed_t<Parse> {
    const core::Json* value = OT_TRY(find(key));
    if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
    if (!value->is_string()) return fail(type_error(quoted(key), "a string", *value));
    auto e = parse(*value);
    if (!e) return fail(fmt::format("invalid value for `{}`: {}", key, e.error()));
    return *e;
  }

  // A record: a JSON object read by its owner's `parse`.
  template <typename Parse>
  [[nodiscard]] auto record(std::string_view key, Parse parse) const -> parsed_t<Parse> {
    const core::Json* value = OT_TRY(find(key));
    if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
    return element(
        *value, [&] { return quoted(key); }, parse);
  }

  // A list of records: a JSON array of objects, each read by `parse`.
  template <typename Parse>
  [[nodiscard]] auto records(std::string_view key, Parse parse) const
      -> tl::expected<std::vector<typename parsed_t<Parse>::value_type>, std::string> {
    const core::Json* value = OT_TRY(find(key));
    if (value == nullptr) return fail(fmt::format("missing field `{}`", key));
    if (!value->is_array()) return fail(type_error(quoted(key), "an array", *value));
    std::vector<typename parsed_t<Parse>::value_type> out;
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
      const auto what = [&] { return fmt::format("`{}`[{}]", key, i); };
      out.push_back(OT_TRY(element((*value)[i], what, parse)));
    }
    return out;
  }

  [[nodiscard]] std::string_view command() const { return command_; }

  // The first key of the table entry that no accessor has read yet.
  [[nodiscard]] std::optional<std::string_view> unread() const {
    for (std::size_t i = 0; i < declared_.size(); ++i) {
      if ((read_ & (std::uint32_t{1} << i)) == 0) return declared_[i];
    }
    return std::nullopt;
  }

 private:
  // Marks a named key as read; a key the table entry does not name is refused.
  [[nodiscard]] tl::expected<void, std::string> note_read(std::string_view key) const {
    if (!held_) return {};
    for (std::size_t i = 0; i < declared_.size(); ++i) {
      if (declared_[i] == key) {
        read_ |= std::uint32_t{1} << i;
        return {};
      }
    }
    return fail(fmt::format("`{}` is not among the arguments its table entry names", key));
  }

  template <typename T>
  [[nodiscard]] tl::expected<T, std::string> required(std::string_view key) const {
    OT_TRY_VOID(note_read(key));
    auto v = core::json::member<T>(args_, key);
    if (!v) return fail(v.error());
    return v;
  }

  // The value of `key`; null when it is missing or null.
  [[nodiscard]] tl::expected<const core::Json*, std::string> find(std::string_view key) const {
    OT_TRY_VOID(note_read(key));
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  // `what` names the value for an error text; a list of thousands of records needs it for none.
  template <typename What, typename Parse>
  [[nodiscard]] auto element(const core::Json& value, What what, Parse parse) const
      -> parsed_t<Parse> {
    if (!value.is_object()) return fail(type_error(what(), "an object", value));
    auto r = parse(value);
    if (!r) return fail(fmt::format("invalid {}: {}", what(), r.error()));
    return r;
  }

  [[nodiscard]] static std::string quoted(std::string_view key) { return fmt::format("`{}`", key); }

  // `what` is already quoted: "`items`" or "`items`[3]".
  [[nodiscard]] static std::string type_error(std::string_view what, std::string_view expected,
                                              const core::Json& found) {
    return fmt::format("invalid type for {}: expected {}, found {}", what, expected,
                       core::json::kind_name(found));
  }

  [[nodiscard]] tl::unexpected<std::string> fail(std::string_view detail) const {
    return tl::make_unexpected(
        fmt::format("invalid arguments for command `{}`: {}", command_, detail));
  }

  std::string_view command_;
  const core::Json& args_;
  std::span<const std::string_view> declared_;
  bool held_ = false;
  mutable std::uint32_t read_ = 0;  // bit i: declared_[i] was read
};

}  // namespace ot::commands
