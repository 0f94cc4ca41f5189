// The outgoing HTTP client against real servers on 127.0.0.1: what goes on the wire, every
// status with its body, redirects and schemes, time-outs and how failures are classed, and
// file downloads that leave nothing behind when they fail.
#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

// A plain HTTP server that remembers the last request it was sent.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Runs on the server's thread before routing, hence the lock. Returning Unhandled lets the
    // request go on to the route that the test registered, so counting does not change the answer.
    plain_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      const std::lock_guard guard(mutex_);
      last_ = request;
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }

  // Plain HTTP has to be allowed explicitly, because a request left at its default schemes accepts
  // https only.
  http::ClientRequest plain(const std::string& path) {
    http::ClientRequest request;
    request.url = plain_.url("http", path);
    request.schemes = http::Schemes::http_and_https;
    return request;
  }
  // Returns a copy made under the lock, so the test can examine it while the server goes on
  // handling requests.
  httplib::Request last() {
    const std::lock_guard guard(mutex_);
    return last_;
  }
  int requests() {
    const std::lock_guard guard(mutex_);
    return requests_;
  }

  // Declared before the server, whose thread writes them until it stops.
  std::mutex mutex_;
  httplib::Request last_;
  int requests_ = 0;
  LoopbackServer<httplib::Server> plain_;
  testing::TempDir temp_;
  testing::ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};  // loopback is always reached directly
  testing::ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1"};
};

// Reduces a failed transfer to its class. Only TransferError is caught, so a ValueError for a
// malformed request passes through to the test. The value returned after a success only completes
// the function; the test is already marked as failed by then.
http::Failure failure_of(const http::ClientRequest& request) {
  try {
    (void)http::perform(request);
  } catch (const http::TransferError& error) {
    return error.failure();
  }
  ADD_FAILURE() << "no failure for " << request.url;
  return http::Failure::other;
}

TEST_F(HttpClientTest, SendsOnlyWhatTheCallerAsksForAndReturnsEveryStatusWithItsBody) {
  plain_->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    // An error status is still an answer: perform returns it with its body and does not throw.
    response.status = 500;
    response.set_content("boom: " + request.body, "text/plain");
  });
  plain_.start();

  http::ClientRequest request = plain("/echo?a=1");
  request.method = "POST";
  // The length is given because the text contains a NUL byte, at which a plain literal would end.
  // The answer is the 6 bytes of "boom: " plus these 3, hence the 9 below.
  request.body = std::string("x\0y", 3);
  request.headers = {{"X-Secret", "s"}};
  const http::ClientResponse answer = http::perform(request);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, std::string("boom: x\0y", 9));

  const auto sent = last();
  EXPECT_EQ(sent.get_param_value("a"), "1");
  EXPECT_EQ(sent.get_header_value("X-Secret"), "s");
  // Headers that an HTTP library may add to a POST on its own; the caller set none of them, so
  // none may reach the server.
  for (const char* absent : {"User-Agent", "Expect", "Content-Type"}) {
    EXPECT_FALSE(sent.has_header(absent)) << absent;
  }
}

TEST_F(HttpClientTest, FormsGoAsMultipartWhoseNamesCannotAddPartsAndAnswersKeepTheirReason) {
  httplib::Request sent;  // the pre-routing copy is taken before the body is read
  plain_->Put("/form", [&sent](const httplib::Request& request, httplib::Response& response) {
    sent = request;
    response.status = 418;
    response.set_content("{}", "application/json");
  });
  plain_.start();

  http::ClientRequest request = plain("/form");
  request.method = "PUT";  // a form goes with the method asked for
  // Eight bytes with a line break, two dashes as at the start of a boundary line, and a NUL: the
  // content has to arrive unchanged, whatever is done to the names.
  const std::string image("\xff\xd8\r\n--x\0", 8);
  // Written as it is, the quote in the file name would end the quoted value and the line break
  // would start a header of its own. The second field has neither file name nor type, so it goes
  // as an ordinary value.
  request.form = {{"image", image, "a\".jpg\r\nContent-Type: text/x", "image/jpeg"},
                  {"region", "kr\r\nX", std::nullopt, std::nullopt}};
  const http::ClientResponse answer = http::perform(request);
  EXPECT_EQ(answer.status, 418);
  EXPECT_EQ(answer.reason, "I'm a teapot");

  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.get_header_value("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  // A third part would mean that a name or value had broken out of its own part. The check is an
  // ASSERT because the lookups below dereference their results.
  ASSERT_EQ(sent.files.size(), 2u);
  const auto file = sent.files.find("image")->second;
  EXPECT_EQ(file.content, image);
  EXPECT_EQ(file.content_type, "image/jpeg");
  // Only the absence of the raw characters is required; how they are escaped is left open.
  EXPECT_EQ(file.filename.find_first_of("\"\r\n"), std::string::npos) << file.filename;
  // Line breaks in a value are kept, unlike those in a file name, because a part's content ends
  // only at the boundary.
  EXPECT_EQ(sent.files.find("region")->second.content, "kr\r\nX");
}

TEST_F(HttpClientTest, HeadersThatWouldSplitTheRequestAreRefusedWithoutQuotingTheValue) {
  plain_.start();
  http::ClientRequest request = plain("/");
  request.headers = {{"X-Secret", "top\r\nX-Injected: 1"}};
  try {
    (void)http::perform(request);
    FAIL() << "sent";
  } catch (const ValueError& error) {
    // The value may be a secret and error texts can end up in logs, so the message must not repeat
    // it.
    EXPECT_EQ(std::string(error.what()).find("top"), std::string::npos) << error.what();
  }
  // A header name may not contain a space.
  request.headers = {{"Bad Name", "v"}};
  EXPECT_THROW((void)http::perform(request), ValueError);
  // Both requests were refused before anything was sent; the server was running and would have
  // counted them.
  EXPECT_EQ(requests(), 0);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToAllowedSchemes) {
  plain_->Get("/from", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/to");
  });
  plain_->Get("/to", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("arrived", "text/plain");
  });
  plain_.start();

  http::ClientRequest request = plain("/from");
  const auto refused = http::perform(request);
  EXPECT_EQ(refused.status, 302);
  // Without following, the 302 is returned as an ordinary answer and /to is not requested.
  EXPECT_EQ(requests(), 1);

  request.follow_redirects = true;
  const auto followed = http::perform(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");

  // With following on and no redirects left, the first one already exceeds the limit, and the
  // result is a failure instead of the 302 answer.
  request.max_redirects = 0;
  EXPECT_EQ(failure_of(request), http::Failure::other);
}

TEST_F(HttpClientTest, HttpsOnlyRequestsNeverSpeakPlainHttp) {
  testing::TestCertificates certs = testing::make_test_certificates();
  const auto ca = temp_.path() / "ca.pem";
  certs.write_ca_pem(ca);
  // Makes the test's own authority trusted, so the https requests below fail only for the reasons
  // under test.
  const testing::ScopedEnv ca_env("TAVRIN_ANPR_CA_BUNDLE", ca.c_str());
  LoopbackServer<httplib::SSLServer> secure(certs.server_cert.get(), certs.server_key.get());
  // The route works, so a request that slipped through would succeed and be counted, instead of
  // failing for some other reason.
  plain_->Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("plain", "text/plain");
  });
  plain_.start();
  const std::string plain_target = plain_.url("http", "/plain");
  secure->Get("/down", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain_target);
  });
  secure->Get("/ok", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secure", "text/plain");
  });
  secure.start();

  // Built by hand and not with plain(), so that the schemes keep their default of https only.
  http::ClientRequest request;
  request.url = secure.url("https", "/ok");
  EXPECT_EQ(http::perform(request).body, "secure");

  request.url = plain_target;
  EXPECT_EQ(failure_of(request), http::Failure::other);
  // The first hop is allowed and answered over TLS; the http address it redirects to is what must
  // be refused. The scheme rule therefore holds for each hop, not just for the address the caller
  // gave.
  request.url = secure.url("https", "/down");
  request.follow_redirects = true;
  EXPECT_EQ(failure_of(request), http::Failure::other);
  // The counter belongs to the plain server, so the https requests do not add to it.
  EXPECT_EQ(requests(), 0);

  SCOPED_TRACE("a certificate from an authority nobody trusts is a TLS failure");
  // Takes the place of ca_env for the rest of the test. The handshake now fails before the request
  // is written, which makes the class not_delivered and not other.
  const testing::ScopedEnv no_ca("TAVRIN_ANPR_CA_BUNDLE", nullptr);
  request.url = secure.url("https", "/ok");
  EXPECT_EQ(failure_of(request), http::Failure::not_delivered);
}

TEST_F(HttpClientTest, FailuresAreClassedByWhetherTheRequestWasSent) {
  const testing::SilentListener silent;
  const std::string silent_address = "127.0.0.1:" + std::to_string(silent.port()) + "/";
  struct Case {
    const char* what;
    std::string url;
    http::Failure failure;
  };
  // not_delivered means that the server cannot have acted on the request. An unfinished TLS
  // handshake belongs there, since the request is sent only after it. Over plain HTTP the same
  // silent listener has already been sent the request, so the outcome is unknown and the class is
  // other.
  const std::vector<Case> cases = {
      {"refused connection",
       "http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/",
       http::Failure::not_delivered},
      {"TLS handshake never answered", "https://" + silent_address, http::Failure::not_delivered},
      {"request sent, answer never came", "http://" + silent_address, http::Failure::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::ClientRequest request;
    request.url = c.url;
    request.schemes = http::Schemes::http_and_https;
    // Both limits lie far below the 3 s allowed below, so a request that ignored them would fail
    // the case.
    request.connect_timeout = 300ms;
    request.total_timeout = 600ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(request), c.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }

  SCOPED_TRACE("a stalled answer ends after the stall time-out");
  http::ClientRequest request;
  request.url = "http://" + silent_address;
  request.schemes = http::Schemes::http_and_https;
  // Only the stall limit is set this time: one second of silence has to end the transfer, well
  // within the 4 s checked below.
  request.stall_timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(request), http::Failure::other);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(HttpClientTest, DownloadsPutOnlyWholeBodiesInPlace) {
  const std::string body(300000, 'b');
  plain_->Get("/whole", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  plain_->Get("/cut", [&](const httplib::Request&, httplib::Response& response) {
    // Announces 300000 bytes, sends 1000 and breaks off, so the client can tell from the length
    // that the body is incomplete.
    response.set_content_provider(body.size(), "application/octet-stream",
                                  [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(body.data(), 1000);
                                    return false;
                                  });
  });
  plain_->Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such file", "text/plain");
  });
  plain_.start();
  const auto target = temp_.path() / "file.bin";
  // Lists the whole directory and not just the target, so a temporary file left behind shows up
  // under whatever name it has.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };

  // An error status is returned as an answer, with its body in memory; the error page must not
  // become the target file.
  const auto missing = http::download_to_file(plain("/missing"), target);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such file");
  EXPECT_EQ(listing(), std::vector<std::string>{});

  EXPECT_THROW((void)http::download_to_file(plain("/cut"), target), http::TransferError);
  EXPECT_EQ(listing(), std::vector<std::string>{});

  http::ClientRequest bounded = plain("/whole");
  // The limit is 299999 for a body of 300000 bytes, the smallest excess there is.
  bounded.max_body_bytes = body.size() - 1;
  EXPECT_THROW((void)http::download_to_file(bounded, target), http::TransferError);
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // The same limit holds when the body is collected in memory.
  EXPECT_THROW((void)http::perform(bounded), http::TransferError);

  EXPECT_EQ(http::download_to_file(plain("/whole"), target).status, 200);
  EXPECT_EQ(listing(), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(testing::read_file(target), body);

  // A body the check refuses leaves the target as it was and no temporary file.
  testing::write_file(target, "old");
  std::uintmax_t checked_size = 0;
  // The check runs on the complete file, all 300000 bytes, before the target is replaced. The
  // transfer itself succeeded, so the status stays 200 and only the replaced flag tells that the
  // target was not changed.
  const auto refused =
      http::download_checked(plain("/whole"), target, [&](const std::filesystem::path& file) {
        checked_size = std::filesystem::file_size(file);
        return false;
      });
  EXPECT_EQ(refused.response.status, 200);
  EXPECT_FALSE(refused.replaced);
  EXPECT_EQ(checked_size, body.size());
  EXPECT_EQ(listing(), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(testing::read_file(target), "old");
  // The target still holds "old" here, so this also shows that an accepted body replaces an
  // existing file.
  EXPECT_TRUE(http::download_checked(plain("/whole"), target, [](const auto&) { return true; })
                  .replaced);
  EXPECT_EQ(testing::read_file(target), body);
}

}  // namespace
}  // namespace tavrin
