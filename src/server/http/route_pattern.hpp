// Path patterns of routes: literal segments and parameters in braces, "{name}" for any one
// non-empty segment and "{name:int}" for one made of digits only.
//
//   RoutePattern pattern("/api/history/{detection_id}");
//   NameValues found;
//   pattern.match("/api/history/42", found);  // true; found == {{"detection_id", "42"}}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/http/request.hpp"

namespace tavrin::http {

class RoutePattern {
 public:
  // Throws ValueError for a pattern that does not begin with "/" or has an unclosed brace
  // or an unknown converter.
  explicit RoutePattern(std::string_view pattern);

  // Whether `path` matches the whole pattern; on a match the parameters' texts are appended
  // to `params` in pattern order.
  [[nodiscard]] bool match(std::string_view path, NameValues& params) const;

  // The parameter names in pattern order.
  [[nodiscard]] std::vector<std::string> parameter_names() const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool is_parameter = false;
    bool digits_only = false;
  };
  std::vector<Segment> segments_;
};

}  // namespace tavrin::http
