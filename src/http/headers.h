// Header fields of a request or a response.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumodesk::http {

// Header fields in arrival order, looked up without regard to case.
class Headers {
 public:
  // First value of the field, empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Number of fields of that name.
  size_t Count(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one value.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace lumodesk::http
