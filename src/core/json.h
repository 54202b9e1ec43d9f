// JSON for the UI API and the peer protocol. Records use ordered_json so that members come out in
// the order they were added; plain json (sorted keys) serves maps and one-member objects.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumodesk {

using Json = nlohmann::ordered_json;

// One JSON text with the web-safe escaping every answer uses: "<", ">", "&", U+2028 and U+2029
// escaped as \uXXXX, invalid UTF-8 replaced by U+FFFD. indent < 0 writes compactly.
std::string EncodeJson(const Json& value, int indent = -1);

// Appends the text as one JSON string, escaped exactly as EncodeJson escapes it, for answers
// written member by member rather than built as a Json value first.
void AppendJsonString(std::string& out, std::string_view text);

// Lenient decoding of a request body into a record: a body that is empty, malformed or of the
// wrong shape is not an error; members that could not be read keep their empty values.
class JsonBody {
 public:
  explicit JsonBody(std::string_view text);
  // Whether the body was one well-formed JSON object.
  bool ok() const { return ok_; }
  // The parser's message when it was not, empty otherwise.
  const std::string& error() const { return error_; }

  std::string String(std::string_view key) const;
  bool Bool(std::string_view key) const;
  int64_t Int(std::string_view key) const;
  std::vector<std::string> StringList(std::string_view key) const;
  const Json* Find(std::string_view key) const;
  // The decoded object; an empty object when the body was not one.
  const Json& value() const { return value_; }

 private:
  Json value_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace lumodesk
