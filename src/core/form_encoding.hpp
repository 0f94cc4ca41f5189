// The application/x-www-form-urlencoded form of query strings: a space becomes "+", ASCII
// letters, digits and "_.-~" stay, every other byte of the UTF-8 text becomes %XX
// (upper-case hex), and the pairs are joined by "&" in the order given.
//
//   form_encode({{"user_id", "a b"}, {"signature", "x/y"}}) == "user_id=a+b&signature=x%2Fy"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

[[nodiscard]] std::string form_encode_component(std::string_view text);

[[nodiscard]] std::string form_encode(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tavrin
