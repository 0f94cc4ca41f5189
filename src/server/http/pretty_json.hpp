// PrettyJSONMiddleware: every JSON answer leaves indented by two blanks, UTF-8 text as
// itself, unless the query says pretty=false (exactly that text). Other answers, streams
// and JSON bodies that do not parse pass unchanged.
//
//   App app = [&](Request& r) { return PrettyJSONMiddleware::dispatch(r, router_app); };
#pragma once

#include "server/http/router.hpp"

namespace tavrin::http {

class PrettyJSONMiddleware {
 public:
  // Runs `call_next` and re-indents its JSON answer. Thread-safe; keeps no state.
  [[nodiscard]] static Response dispatch(Request& request, const Handler& call_next);
};

}  // namespace tavrin::http
