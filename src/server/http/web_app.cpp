/*
 * Collects the parts of an application and folds them into one handler, with the route table
 * innermost and the middlewares around it.
 */
#include "server/http/web_app.hpp"

#include "server/http/api_docs.hpp"

namespace tavrin::http {

WebApp::WebApp(AppInfo info, Lifespan lifespan)
    : info_(std::move(info)), lifespan_(std::move(lifespan)) {
  // Added first, so these routes come ahead of later ones in the table.
  add_documentation_routes(*this);
}

void WebApp::add_middleware(Middleware middleware) {
  middlewares_.push_back(std::move(middleware));
}

void WebApp::add_schema(const std::string& name, nlohmann::ordered_json schema) {
  schemas_[name] = std::move(schema);
}

void WebApp::add_security_scheme(const std::string& name, nlohmann::ordered_json scheme) {
  security_[name] = std::move(scheme);
}

Handler WebApp::handler() const {
  Handler stack = [this](Request& request) { return router_.dispatch(request); };
  for (const auto& middleware : middlewares_) {
    // With A then B added, the result is B around A around dispatch. Middlewares are copied, so
    // one added later does not join a handler already built.
    stack = [middleware, inner = std::move(stack)](Request& request) {
      return middleware(request, inner);
    };
  }
  return stack;
}

}  // namespace tavrin::http
