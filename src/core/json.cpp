#include "core/json.h"

#include <cmath>

namespace lumodesk {

std::string EncodeJson(const Json& value, int indent) {
  std::string raw = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  // The characters below only ever occur inside strings of the dumped text, so escaping them
  // in place keeps the JSON valid.
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\xE2':
        if (i + 2 < raw.size() && raw[i + 1] == '\x80' &&
            (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
          out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  // Most names and paths are printable ASCII that needs no escape; anything else goes through
  // the one encoder, so both ways give the same bytes.
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      out += EncodeJson(Json(std::string(text)));
      return;
    }
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out += text;
  out += '"';
}

JsonBody::JsonBody(std::string_view text) {
  try {
    value_ = Json::parse(text.begin(), text.end());
    ok_ = value_.is_object();
    if (!ok_) error_ = "json: cannot unmarshal " + std::string(value_.type_name()) + " into object";
  } catch (const Json::exception& e) {
    // The library's own tag ("[json.exception.parse_error.101] ") means nothing to a user.
    error_ = e.what();
    if (error_.starts_with("[json.exception.")) {
      if (size_t close = error_.find("] "); close != std::string::npos) error_.erase(0, close + 2);
    }
    value_ = Json::object();
  }
}

const Json* JsonBody::Find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  return it == value_.end() ? nullptr : &*it;
}

std::string JsonBody::String(std::string_view key) const {
  const Json* v = Find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool JsonBody::Bool(std::string_view key) const {
  const Json* v = Find(key);
  return v && v->is_boolean() && v->get<bool>();
}

int64_t JsonBody::Int(std::string_view key) const {
  const Json* v = Find(key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    // Only whole numbers fit an integer member; anything else leaves it at zero.
    double d = v->get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
  }
  return 0;
}

std::vector<std::string> JsonBody::StringList(std::string_view key) const {
  std::vector<std::string> out;
  const Json* v = Find(key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

}  // namespace lumodesk
