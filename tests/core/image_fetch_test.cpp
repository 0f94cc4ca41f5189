// The image fetch against fake image hosts on loopback addresses, reached under a test name
// through the fetch's address rules: what it fetches, what it refuses before sending
// anything, and the limits that end a transfer.
#include "core/image_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "support/fake_image_host.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::FakeImageHost;

// Shared by the resolver and the allow rule below, so that the address the name resolves to is the
// one that is permitted.
const IpAddress kHostAddress = *IpAddress::parse("127.0.0.1");

// "images.test" stands for 127.0.0.1, the only address allowed.
class ImageFetch : public ::testing::Test {
 protected:
  // The resolver answers without DNS. For any other name it returns an empty list, which the fetch
  // reports as a host that could not be resolved.
  http::AddressRules rules_{
      .resolve = [](const std::string& host) {
        return host == "images.test" ? std::vector<IpAddress>{kHostAddress}
                                     : std::vector<IpAddress>{};
      },
      .allows = [](const IpAddress& address) { return address == kHostAddress; }};
  FakeImageHost host_{"\xff\xd8 picture bytes"};

  // Takes the two steps in their required order: the guard examines the address first, and its
  // result, not the raw text, goes to the fetch with the same rules.
  std::string fetch(const std::string& url, const http::FetchLimits& limits = {}) {
    return http::fetch_image(http::reject_internal_url(url, rules_), rules_, limits);
  }
  // The failure message of fetching `url`, or "" when it succeeded.
  std::string failure_of(const std::string& url, const http::FetchLimits& limits = {}) {
    // Only TransferError becomes text; an exception of another type would escape and fail the
    // test.
    try {
      (void)fetch(url, limits);
    } catch (const http::TransferError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(ImageFetch, FetchesTheWholeBodyFromTheCheckedAddress) {
  EXPECT_EQ(fetch(host_.url("images.test", "/image.jpg")), "\xff\xd8 picture bytes");
  // An HTML page is returned like a picture: the fetch does not judge the content, so the caller
  // has to.
  EXPECT_EQ(fetch(host_.url("images.test", "/page.html")).substr(0, 15), "<!doctype html>");
  EXPECT_EQ(host_.requests("/image.jpg"), 1);
}

TEST_F(ImageFetch, RefusesOtherSchemesWithoutSendingAnything) {
  // replace(0, 4, ...) swaps the leading "http" and keeps host, port and path, so these addresses
  // differ from a working one in the scheme alone.
  for (const std::string& url :
       {std::string("file:///etc/passwd"), host_.url("images.test", "/image.jpg").replace(0, 4, "gopher"),
        host_.url("images.test", "/image.jpg").replace(0, 4, "dict"), std::string("no url at all")}) {
    EXPECT_NE(failure_of(url).find("Only http and https"), std::string::npos) << url;
  }
  EXPECT_EQ(host_.total_requests(), 0);
}

TEST_F(ImageFetch, NeverFollowsARedirect) {
  // Unlike a download that follows redirects, the fetch treats a 302 as a failure. The counts
  // below show one request for /redirect and none for /image.jpg.
  EXPECT_EQ(failure_of(host_.url("images.test", "/redirect")),
            "The image server answered with status 302");
  EXPECT_EQ(host_.requests("/redirect"), 1);
  EXPECT_EQ(host_.requests("/image.jpg"), 0);
  EXPECT_NE(failure_of(host_.url("images.test", "/missing")).find("status 404"), std::string::npos);
}

TEST_F(ImageFetch, EndsAtTheSizeAndTimeLimits) {
  // 26214400 is 25 * 1024 * 1024, so the default limit is 25 MiB.
  EXPECT_NE(failure_of(host_.url("images.test", "/large")).find("longer than 26214400 bytes"),
            std::string::npos);

  const testing::SilentListener stalled;
  const auto started = std::chrono::steady_clock::now();
  // The address passes the rules, which do not look at the port, so the 500 ms limit is what ends
  // this fetch.
  const std::string stall = failure_of("http://images.test:" + std::to_string(stalled.port()) + "/x.jpg",
                                       {.total_timeout = 500ms});
  EXPECT_NE(stall.find("timed out"), std::string::npos) << stall;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ImageFetch, RefusesAddressesTheRulesDoNotAllowBeforeConnecting) {
  // Literals that pass the guard but are no public unicast address.
  for (const std::string url : {"http://224.0.0.1/x.jpg", "http://100.64.0.1/x.jpg"}) {
    const http::AddressRules shipped;
    try {
      (void)http::fetch_image(http::reject_internal_url(url, shipped), shipped, {.total_timeout = 1s});
      ADD_FAILURE() << url;
    } catch (const http::TransferError& error) {
      EXPECT_NE(std::string(error.what()).find("may not be fetched from"), std::string::npos);
    }
  }
  EXPECT_NE(failure_of("http://nowhere.test/x.jpg").find("Could not resolve host"), std::string::npos);
}

TEST_F(ImageFetch, IgnoresTheEnvironmentsProxy) {
  const FakeImageHost proxy("proxied");
  // The proxy is a working server with a different picture, so a fetch that went through it would
  // show both in its request count and in the bytes returned.
  const testing::ScopedEnv http_proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  const testing::ScopedEnv all_proxy("ALL_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  const testing::ScopedEnv no_proxy("no_proxy", nullptr);
  const testing::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  EXPECT_EQ(fetch(host_.url("images.test", "/image.jpg")), "\xff\xd8 picture bytes");
  EXPECT_EQ(proxy.total_requests(), 0);
}

}  // namespace
}  // namespace tavrin
