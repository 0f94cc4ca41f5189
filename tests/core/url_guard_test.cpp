// The image-URL guard: literal address classes (checked against Python's standard address
// library by address_classes.tsv), the host-name prefixes, names resolved once through the
// rules' resolver with every address checked, and a fetch that keeps to those addresses.
// No test here asks a real resolver.
#include "core/url_guard.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/address_classes.hpp"
#include "core/http_client.hpp"
#include "core/image_fetch.hpp"
#include "core/ip_address.hpp"
#include "support/fake_image_host.hpp"

namespace tavrin {
namespace {

using testing::FakeImageHost;

// For literals that have to parse: a typing error in a test table throws and fails that test,
// instead of reading an empty optional.
IpAddress ip(const std::string& text) {
  const auto address = IpAddress::parse(text);
  if (!address) throw std::invalid_argument("not an address: " + text);
  return *address;
}

TEST(IpAddress, ParsesDottedDecimalAndIpv6LiteralsOnly) {
  // The refused forms include some that looser parsers take: a leading zero (read as octal by
  // some), a hexadecimal part and fewer than four parts. URL brackets and a trailing blank are
  // refused too, so callers must strip them first.
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {"192.0.2.1", true},   {"0.0.0.0", true},    {"255.255.255.255", true},
      {"::1", true},         {"::ffff:1.2.3.4", true}, {"2001:DB8::A", true},
      {"01.2.3.4", false},   {"1.2.3", false},     {"1.2.3.4.5", false},
      {"256.1.1.1", false},  {"0x7f.0.0.1", false}, {"[::1]", false},
      {"", false},           {"localhost", false}, {"1.2.3.4 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IpAddress::parse(c.text).has_value(), c.parses) << c.text;
  EXPECT_EQ(ip("2001:DB8::A").to_string(), "2001:db8::a");
  // A mapped address carries its IPv4 address in the low 32 bits. ::1 has a value there too, but
  // must not be taken for an embedded 0.0.0.1.
  EXPECT_EQ(ip("::ffff:127.0.0.1").embedded_ipv4(), ip("127.0.0.1"));
  EXPECT_EQ(ip("::1").embedded_ipv4(), std::nullopt);
}

TEST(AddressClasses, InternalLiteralsAsPythonsAddressLibraryClassesThem) {
  std::ifstream table(TAVRIN_SOURCE_DIR "/tests/core/address_classes.tsv");
  ASSERT_TRUE(table) << "address_classes.tsv missing";
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    // Blank lines and lines starting with # are skipped. The rest are an address, 1 for internal,
    // and a class word that is used only in the failure message.
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string address, classes;
    int internal = 0;
    fields >> address >> internal >> classes;
    EXPECT_EQ(is_internal_address(ip(address)), internal == 1) << address << " (" << classes << ")";
    ++rows;
  }
  // A table that was emptied or cut short would pass the loop with little or nothing checked; the
  // row count catches that.
  EXPECT_GT(rows, 80);
}

TEST(AddressClasses, OnlyGloballyReachableUnicastMayBeConnectedTo) {
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {"8.8.8.8", true},           {"2001:4860:4860::8888", true},
      {"224.0.0.1", false},        {"100.64.0.1", false},        // multicast, shared space
      {"127.0.0.1", false},        {"10.1.2.3", false},           {"169.254.169.254", false},
      {"0.0.0.0", false},          {"255.255.255.255", false},    {"192.0.0.9", true},
      {"::1", false},              {"::", false},                 {"fc00::1", false},
      {"fe80::1", false},          {"ff02::1", false},            {"4000::1", false},
      {"::ffff:8.8.8.8", true},    {"::ffff:127.0.0.1", false},   {"::ffff:100.64.0.1", false},
      {"::127.0.0.1", false},      {"64:ff9b::808:808", true},    {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::1", false},   {"2001:0:7f00:1::1", false},   // 6to4, Teredo
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_unicast(ip(c.address)), c.allowed) << c.address;
}

// Rules whose resolver answers from a list and counts its calls; loopback 127.0.0.1 is
// allowed so that tests can stand in for a public host.
struct CountingRules {
  // Returned by every lookup, whatever the host; a test may change it between calls.
  std::vector<IpAddress> answer;
  // Host names in the order they were looked up, so the size is the number of lookups.
  std::vector<std::string> asked;

  http::AddressRules rules() {
    // The lambda captures this, so the rules must not outlive the object they came from.
    return {.resolve = [this](const std::string& host) {
              asked.push_back(host);
              return answer;
            },
            .allows = [](const IpAddress& address) { return address == ip("127.0.0.1"); }};
  }
};

TEST(UrlGuard, RefusesInternalLiteralsAndNamesWithoutAskingTheResolver) {
  // The answer is an address these rules allow, so a refusal can come only from the host text and
  // not from a lookup.
  CountingRules counting{.answer = {ip("127.0.0.1")}, .asked = {}};
  // Names are matched by how they begin, so localhost.example is refused as well as LOCALHOST.
  // User info, port and brackets must not hide the host, and the scheme does not matter: the ftp
  // URL is refused too.
  for (const std::string url : {
           "http://127.0.0.1:8080/x.jpg", "http://[::1]/x.jpg", "http://user@10.1.2.3/x.jpg",
           "http://LOCALHOST/x.jpg", "http://localhost.example/x.jpg",
           "http://169.254.169.254/latest/meta-data", "http://169.254.169.254.example/",
           "http://0.0.0.0/", "https://192.168.1.1/cam.jpg", "http://[::ffff:127.0.0.1]/",
           "http://metadata.google.internal/computeMetadata/v1/", "http://0x7f.1/x.jpg",
           "http://user:pw@[fe80::1]:81/", "ftp://10.0.0.1/image.jpg"}) {
    EXPECT_THROW((void)http::reject_internal_url(url, counting.rules()), http::InternalUrlRefused)
        << url;
  }
  EXPECT_TRUE(counting.asked.empty());
  try {
    (void)http::reject_internal_url("http://127.0.0.1/", counting.rules());
  } catch (const http::InternalUrlRefused& refusal) {
    EXPECT_STREQ(refusal.what(), "URLs pointing to private/internal networks are not allowed");
  }
}

TEST(UrlGuard, PassesPublicAndMulticastLiteralsAndUrlsWithoutAuthority) {
  CountingRules counting;
  for (const std::string url : {"http://8.8.8.8/x.jpg", "http://224.0.0.1/x.jpg",
                                "http://[2001:4860:4860::8888]:8080/", "urn:isbn:0451450523",
                                "file:///etc/passwd", "not a url at all"}) {
    const http::GuardedUrl target = http::reject_internal_url(url, counting.rules());
    EXPECT_TRUE(target.addresses.empty()) << url;
  }
  EXPECT_TRUE(counting.asked.empty());
  const auto literal = http::reject_internal_url("http://[2001:4860:4860::8888]:8080/", counting.rules());
  // The host comes back without its brackets, in the form that IpAddress::parse accepts.
  EXPECT_EQ(literal.host, "2001:4860:4860::8888");
  EXPECT_EQ(literal.port, 8080);
}

TEST(UrlGuard, ResolvesANameOnceAndRefusesItWhenAnyAddressIsRefused) {
  // One allowed and one refused address: the name must be refused as a whole, not cut down to the
  // allowed address.
  CountingRules counting{.answer = {ip("127.0.0.1"), ip("127.0.0.2")}, .asked = {}};
  EXPECT_THROW((void)http::reject_internal_url("http://Images.Test/x.jpg", counting.rules()),
               http::InternalUrlRefused);
  // The host is put in lower case before the lookup, and the list holds a single call.
  EXPECT_EQ(counting.asked, std::vector<std::string>{"images.test"});

  counting.answer = {ip("127.0.0.1")};
  const http::GuardedUrl target =
      http::reject_internal_url("https://u@images.test/x.jpg?a=1", counting.rules());
  EXPECT_EQ(target.host, "images.test");
  EXPECT_EQ(target.scheme, "https");
  // The URL names no port, so the scheme supplies it.
  EXPECT_EQ(target.port, 443);
  EXPECT_EQ(target.addresses, std::vector<IpAddress>{ip("127.0.0.1")});

  counting.answer = {};  // a name that does not resolve passes; its fetch fails
  EXPECT_TRUE(http::reject_internal_url("http://nowhere.test/", counting.rules()).addresses.empty());
  // One lookup for each of the three URLs: images.test was asked again the second time, not
  // remembered from the first.
  EXPECT_EQ(counting.asked.size(), 3U);
}

TEST(UrlGuard, TheFetchConnectsOnlyToTheAddressesTheCheckResolved) {
  const FakeImageHost host("picture");
  // A resolver that answers the fake host once, then a second host: the fetch must not ask
  // it again (DNS rebinding), so the second host hears nothing.
  const FakeImageHost second("second", "127.0.0.2", host.port());
  int asked = 0;
  const http::AddressRules rebinding{
      .resolve = [&](const std::string&) {
        return std::vector<IpAddress>{*IpAddress::parse(++asked == 1 ? "127.0.0.1" : "127.0.0.2")};
      },
      .allows = [](const IpAddress& address) { return address.to_string().starts_with("127.0.0."); }};
  // These rules allow both hosts, so only the addresses kept in the target can hold the fetch to
  // the first one.
  const http::GuardedUrl target =
      http::reject_internal_url(host.url("images.test", "/image.jpg"), rebinding);
  EXPECT_EQ(http::fetch_image(target, rebinding), "picture");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(second.total_requests(), 0);

  // Each connection is checked again as its socket opens: pinned addresses the rules refuse
  // are never connected to.
  http::GuardedUrl forged = target;
  forged.addresses = {*IpAddress::parse("127.0.0.2")};
  // Only the address check is replaced. The resolver keeps its default, which the fetch has no
  // need of because the target already carries an address.
  const http::AddressRules first_host_only{
      .allows = [](const IpAddress& address) { return address == ip("127.0.0.1"); }};
  // The refusal happens while connecting, so it surfaces as a failed transfer and not as
  // InternalUrlRefused.
  EXPECT_THROW((void)http::fetch_image(forged, first_host_only), http::TransferError);
  EXPECT_EQ(second.total_requests(), 0);
}

TEST(UrlGuard, TheShippedRulesRefuseEveryNonPublicAddress) {
  // Default rules, without the loopback exception that the other tests put in.
  const http::AddressRules shipped;
  EXPECT_FALSE(shipped.allows(ip("127.0.0.1")));
  EXPECT_FALSE(shipped.allows(ip("::1")));
  EXPECT_TRUE(shipped.allows(ip("8.8.8.8")));
}

}  // namespace
}  // namespace tavrin
