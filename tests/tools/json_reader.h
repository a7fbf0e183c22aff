// A strict little JSON reader for the CLI tests: it rejects anything that is not valid JSON (so the
// tool's output is proven parseable) and gives access to members for the value checks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel::test_tools {

struct JsonValue {
  enum class Type { Null, Boolean, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool has(const std::string& key) const { return type == Type::Object && members.count(key) != 0; }
  const JsonValue& operator[](const std::string& key) const;
};

// Parses a whole document (surrounding whitespace allowed). Returns false with a message on any
// syntax error, trailing text or duplicate member.
bool parseJson(const std::string& text, JsonValue& out, std::string& error);

}  // namespace kel::test_tools
