/*
 * Parses one JSON text strictly by recursive descent for the tool tests. Reader walks the text
 * with a single position; value picks object, array, string, literal or number from the next
 * character, and each of these advances the position past what it consumed. The first error
 * message is kept, and document adds the offset and rejects any text after the value. parseJson
 * resets the output and runs one Reader, and operator[] gives a shared default value for a missing
 * member.
 */
#include "json_reader.h"

#include <cstdlib>

namespace kel::test_tools {

namespace {

class Reader {
 public:
  // Holds a reference to the text, so the Reader must not outlive it; parseJson uses it only
  // within the call.
  explicit Reader(const std::string& text) : s_(text) {}

  bool document(JsonValue& out, std::string& error) {
    skipSpace();
    if (!value(out, 0)) {
      // The offset is where parsing stopped, usually just past the offending character.
      error = error_ + " at offset " + std::to_string(pos_);
      return false;
    }
    skipSpace();
    if (pos_ != s_.size()) {
      error = "trailing text at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& message) {
    // Only the first message is kept while false propagates upward, so the error names the
    // innermost cause.
    if (error_.empty()) error_ = message;
    return false;
  }
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(const char* word) {
    std::string w(word);
    // Near the end compare sees a shorter span, so a cut-off "tru" fails instead of reading past
    // the text.
    if (s_.compare(pos_, w.size(), w) != 0) return fail("bad literal");
    pos_ += w.size();
    return true;
  }

  bool value(JsonValue& out, int depth) {
    // Each nested object or array adds one to depth, so input nested deeper than 64 fails instead
    // of recursing further.
    if (depth > 64) return fail("nested too deep");
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type = JsonValue::Type::String;
      return string(out.text);
    }
    if (c == 't') {
      out.type = JsonValue::Type::Boolean;
      out.boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      out.type = JsonValue::Type::Boolean;
      out.boolean = false;
      return literal("false");
    }
    if (c == 'n') {
      out.type = JsonValue::Type::Null;
      return literal("null");
    }
    // Anything else is tried as a number, whose check reports "value expected" when no digit
    // follows.
    return number(out);
  }

  bool object(JsonValue& out, int depth) {
    out.type = JsonValue::Type::Object;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("member name expected");
      std::string key;
      if (!string(key)) return false;
      // A repeated member name fails the whole parse.
      if (out.members.count(key) != 0) return fail("duplicate member " + key);
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("':' expected");
      ++pos_;
      skipSpace();
      // members[key] inserts an empty value that the recursive call fills in place.
      if (!value(out.members[key], depth + 1)) return false;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("',' or '}' expected");
    }
  }

  bool array(JsonValue& out, int depth) {
    out.type = JsonValue::Type::Array;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skipSpace();
      // The item is added before parsing it; on failure it stays partly filled, but the whole
      // parse fails anyway.
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("',' or ']' expected");
    }
  }

  bool string(std::string& out) {
    // Callers have already checked that this character is a quote.
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      // Raw bytes below 0x20 must be escaped in JSON, so they are refused.
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last character falls through to "unterminated string".
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return fail("short \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            char h = s_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return fail("bad \\u escape");
          }
          // The tool only escapes control characters this way; keep them as one byte.
          if (code < 0x80) out += static_cast<char>(code);
          else out += '?';
          break;
        }
        default: return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  bool number(JsonValue& out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("value expected");
    // A leading zero takes no more digits, so in "012" the 12 is left over and fails as trailing
    // text or a missing separator.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("digit expected after '.'");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return fail("digit expected in exponent");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    out.type = JsonValue::Type::Number;
    // Only the span already checked above reaches strtod, e.g. "-1.5e3" gives -1500.
    out.number = std::strtod(s_.substr(start, pos_ - start).c_str(), nullptr);
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // A missing key returns one shared default-constructed JsonValue, so chained lookups never
  // throw.
  static const JsonValue kNull;
  auto it = members.find(key);
  return it == members.end() ? kNull : it->second;
}

bool parseJson(const std::string& text, JsonValue& out, std::string& error) {
  // Reset so nothing from an earlier use of out remains; after a failure it may hold a partly
  // parsed value.
  out = JsonValue{};
  Reader reader(text);
  return reader.document(out, error);
}

}  // namespace kel::test_tools
