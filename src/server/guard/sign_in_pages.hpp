// The two small pages of the browser sign-in: the page that turns a sign-in link
// (".../login#t=<token>") into a session cookie, and the hint that GET / shows a network
// caller who is not signed in. Complete UTF-8 HTML documents.
#pragma once

#include <string_view>

namespace tavrin::server {

// Body of GET /login. Its script takes "t" from the URL fragment, drops the fragment from
// the address bar and the history, posts {"token": t} to /api/login with "X-TV-ANPR: 1"
// (the token travels only in that body), and moves on to "/" on a 2xx answer; otherwise it
// shows kSignInFailed. A request that gets no answer changes nothing on the page.
extern const std::string_view kLoginPage;

// Body of GET / for a caller who is not signed in; a static page without script.
extern const std::string_view kSignInHint;

// The text the sign-in page shows when the server refuses the token.
inline constexpr std::string_view kSignInFailed =
    "Sign-in failed. On the server run: tv-anpr server token";

}  // namespace tavrin::server
