// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private to the tests: checks a JSON value against a JSON Schema, for the part of the draft-07
// vocabulary that the page's types turn into (type, properties, required, additionalProperties,
// items, enum, const, anyOf, $ref into definitions). A keyword outside that part is reported as
// a failure rather than passed over, so a schema the checker cannot read never passes a value.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"

namespace ot::test {

class JsonSchema {
 public:
  // `root` must outlive the checker; its "definitions" are what "$ref" points into.
  explicit JsonSchema(const core::Json& root) : root_(root) {}

  // The reasons `value` does not fit `schema`, each with the path of the value it is about;
  // empty when it fits.
  [[nodiscard]] std::vector<std::string> check(const core::Json& schema,
                                               const core::Json& value) const {
    std::vector<std::string> problems;
    visit(schema, value, "$", problems);
    return problems;
  }

 private:
  using Problems = std::vector<std::string>;

  static bool has_type(std::string_view type, const core::Json& v) {
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_boolean();
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    if (type == "integer") {
      return v.is_number_integer() ||
             (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>());
    }
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    return false;
  }

  void visit(const core::Json& schema, const core::Json& v, const std::string& at,
             Problems& out) const {
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) out.push_back(fmt::format("{}: no value is allowed here", at));
      return;
    }
    if (!schema.is_object()) {
      out.push_back(fmt::format("{}: the schema is neither an object nor a boolean", at));
      return;
    }
    for (const auto& [keyword, arg] : schema.items()) {
      if (keyword == "$schema" || keyword == "definitions" || keyword == "description" ||
          keyword == "properties" || keyword == "required") {
        continue;  // read with "type" below, or no constraint at all
      }
      if (keyword == "$ref") {
        visit(resolve(arg, at, out), v, at, out);
      } else if (keyword == "type") {
        const auto types = arg.is_array() ? arg : core::Json::array({arg});
        bool any = false;
        for (const auto& t : types)
          any = any || (t.is_string() && has_type(t.get<std::string>(), v));
        if (!any) {
          out.push_back(fmt::format("{}: expected {}, found {}", at, arg.dump(), v.dump()));
        }
      } else if (keyword == "const") {
        if (v != arg)
          out.push_back(fmt::format("{}: expected {}, found {}", at, arg.dump(), v.dump()));
      } else if (keyword == "enum") {
        bool any = false;
        for (const auto& e : arg) any = any || v == e;
        if (!any) {
          out.push_back(fmt::format("{}: expected one of {}, found {}", at, arg.dump(), v.dump()));
        }
      } else if (keyword == "anyOf") {
        std::vector<Problems> each;
        for (const auto& option : arg) {
          Problems p;
          visit(option, v, at, p);
          if (p.empty()) break;
          each.push_back(std::move(p));
        }
        if (each.size() < arg.size()) continue;
        std::string why;
        for (const auto& p : each) why += fmt::format("\n    [{}]", fmt::join(p, "; "));
        out.push_back(fmt::format("{}: fits none of the choices:{}", at, why));
      } else if (keyword == "items") {
        if (!arg.is_object() && !arg.is_boolean()) {
          out.push_back(fmt::format("{}: the checker reads `items` only as one schema", at));
        } else if (v.is_array()) {
          for (std::size_t i = 0; i < v.size(); ++i) {
            visit(arg, v[i], fmt::format("{}[{}]", at, i), out);
          }
        }
      } else if (keyword == "additionalProperties") {
        continue;  // read with "properties"
      } else {
        out.push_back(fmt::format("{}: the checker does not know the keyword `{}`", at, keyword));
      }
    }
    visit_object(schema, v, at, out);
  }

  // "properties", "required" and "additionalProperties" of an object value.
  void visit_object(const core::Json& schema, const core::Json& v, const std::string& at,
                    Problems& out) const {
    if (!v.is_object()) return;
    const auto properties = schema.find("properties");
    const auto required = schema.find("required");
    const auto additional = schema.find("additionalProperties");
    if (required != schema.end()) {
      for (const auto& name : *required) {
        if (!v.contains(name.get<std::string>())) {
          out.push_back(fmt::format("{}: lacks the member `{}`", at, name.get<std::string>()));
        }
      }
    }
    for (const auto& [name, member] : v.items()) {
      const std::string where = fmt::format("{}.{}", at, name);
      if (properties != schema.end() && properties->contains(name)) {
        visit((*properties)[name], member, where, out);
      } else if (additional != schema.end()) {
        if (additional->is_boolean() && !additional->get<bool>()) {
          out.push_back(fmt::format("{}: a member the type does not have", where));
        } else if (!additional->is_boolean()) {
          visit(*additional, member, where, out);
        }
      }
    }
  }

  const core::Json& resolve(const core::Json& ref, const std::string& at, Problems& out) const {
    static const core::Json kNothing = false;
    const std::string_view prefix = "#/definitions/";
    const auto text = ref.is_string() ? ref.get<std::string>() : std::string();
    if (text.rfind(prefix, 0) == 0) {
      const auto definitions = root_.find("definitions");
      const auto name = text.substr(prefix.size());
      if (definitions != root_.end() && definitions->contains(name)) return (*definitions)[name];
    }
    out.push_back(fmt::format("{}: the reference {} leads nowhere", at, ref.dump()));
    return kNothing;
  }

  const core::Json& root_;
};

}  // namespace ot::test
