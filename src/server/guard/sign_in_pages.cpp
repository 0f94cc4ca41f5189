/*
 * Holds two self-contained HTML pages, one that trades a token in the link for a session and one
 * that tells a visitor how to get such a link.
 */
#include "server/guard/sign_in_pages.hpp"

namespace tavrin::server {

// The token travels as "#t=...", a fragment browsers do not send to the server; the script reads
// it first, then wipes it from the address bar, and posts it as JSON.
const std::string_view kLoginPage = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Tavrin ANPR</title></head>
<body style="font-family:sans-serif;padding:2em">
<p id="m">Signing in...</p>
<script>
(function () {
  var t = new URLSearchParams(location.hash.slice(1)).get("t") || "";
  history.replaceState(null, "", location.pathname);
  fetch("/api/login", {
    method: "POST",
    headers: {"Content-Type": "application/json", "X-TV-ANPR": "1"},
    body: JSON.stringify({token: t})
  }).then(function (answer) {
    if (answer.ok) {
      location.replace("/");
    } else {
      document.getElementById("m").textContent =
          "Sign-in failed. On the server run: tv-anpr server token";
    }
  }, function () {});
})();
</script>
</body>
</html>
)html";

// Static text without a script; everything between the raw-string delimiters is page content, C++
// comments included.
const std::string_view kSignInHint = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Tavrin ANPR</title></head>
<body style="font-family:sans-serif;padding:2em">
<h2>Tavrin ANPR Server</h2>
<p>This server is reachable from the network, so the dashboard needs a sign-in link.</p>
<p>On the server, run <code>tv-anpr server token</code> and open the link it prints.</p>
</body>
</html>
)html";

}  // namespace tavrin::server
