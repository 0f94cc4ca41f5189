// The cloud make/model/colour client against the fake service on 127.0.0.1: the request byte
// for byte, the secret header, every failure of the service and the network, the usage query,
// and the JPEG step's sizes, qualities and limits.
#include "mmc/cloud_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "core/errors.hpp"
#include "mmc/jpeg_upload.hpp"
#include "recognition/image_files.hpp"
#include "support/fake_mmc_cloud.hpp"
#include "support/loopback.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::FakeMmcCloud;
using testing::ScopedEnv;

// The multipart boundary is built from this clock reading, so the header test expects its digits
// after "----B" and the stored request body depends on it as well. Changing the value means
// changing both.
constexpr std::int64_t kMillis = 1700000000123;
// The slash and the equals sign are deliberate: both must be escaped in the usage query. The leak
// checks on usage search only for the part before the slash, which reads the same escaped or not.
constexpr const char* kSignature = "sig-7f3a9c/=";
constexpr const char* kSecret = "secret-b81d";

// Takes the place of the system clock through a function pointer, so a request built from the same
// input has the same boundary on every run.
std::chrono::system_clock::time_point fixed_clock() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(kMillis));
}

// Builds `count` queries with distinct plates "AB0", "AB1" and so on, all with the same box. A
// count of 0 gives an empty array, not null.
ordered_json plate_queries(int count) {
  ordered_json queries = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    queries.push_back({{"ocr", "AB" + std::to_string(i)}, {"ltrb", {0.1, 0.2, 0.3, 0.4}}});
  }
  return queries;
}

// A picture of uniform noise in [128 - spread, 127 + spread], the same for every run.
cv::Mat noise_picture(int width, int height, int spread) {
  // cv::Mat takes rows before columns, so the height comes first here, while cv::Size puts the
  // width first.
  cv::Mat picture(height, width, CV_8UC3);
  // The standard fixes the numbers this engine yields for a seed, but not how the distribution
  // maps them, so exact pixels may differ between standard libraries.
  std::mt19937 random(7);
  // A spread of 10 gives levels 118 to 137. 128 gives 0 to 255, the widest range that still fits a
  // uchar without wrapping.
  std::uniform_int_distribution<int> level(128 - spread, 127 + spread);
  for (auto it = picture.begin<cv::Vec3b>(); it != picture.end<cv::Vec3b>(); ++it) {
    *it = {static_cast<uchar>(level(random)), static_cast<uchar>(level(random)),
           static_cast<uchar>(level(random))};
  }
  return picture;
}

// The message of the `Error` that `call` throws; "" when it throws none.
template <typename Error, typename Call>
std::string error_of(Call&& call) {
  // Only `Error` and types derived from it are caught. An exception of another class escapes and
  // fails the test, so callers check the class along with the text.
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

// Decodes the JPEG instead of trusting a header. Data that is no picture decodes to an empty Mat
// of size 0x0, which no expected size equals.
cv::Size decoded_size(const std::string& jpeg) {
  const std::vector<uchar> data(jpeg.begin(), jpeg.end());
  return cv::imdecode(data, cv::IMREAD_COLOR).size();
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own fake
// service, and the modes, quotas and request counts of one test do not reach the next.
class CloudMmc : public ::testing::Test {
 protected:
  // The space in the user name is there for the usage query, which must send it as a plus sign.
  // The defaults send the secret header; a test passes an empty name or secret to switch it off.
  tv_anpr_mmc client(const std::string& header = "X-MMC-Secret",
                     const std::string& secret = kSecret) {
    return {"user 1", kSignature, secret, {cloud_.enrich_url(), header}, &fixed_clock};
  }

  // The request's message of a failed enrich call ("" when it did not fail).
  std::string failure(tv_anpr_mmc& mmc, int timeout = 10) {
    // The four bytes "jpeg" are no picture, which does not matter: encoded input up to the
    // pass-through limit is sent as it is. Only RuntimeError becomes a message; a ValueError or
    // TypeError would escape to the test.
    return error_of<RuntimeError>(
        [&] { (void)mmc.enrich(std::string_view("jpeg"), plate_queries(1), timeout); });
  }

  // The image part of the last request the service got.
  std::string sent_image() {
    const std::string body = cloud_.last_enrich().value().body;
    // The empty line ends the headers of the part, so the image begins directly behind this text.
    const std::string start = "filename=\"i.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
    const auto from = body.find(start) + start.size();
    // A delimiter is a line break, two dashes and the boundary, which itself starts with "----B";
    // hence six dashes. Searching from the start of the image skips the delimiters of the earlier
    // parts.
    return body.substr(from, body.find("\r\n------B", from) - from);
  }

  FakeMmcCloud cloud_;
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1"};  // the fake is always reached directly
  // HTTP clients differ in which spelling they read, so both are set; otherwise a proxy configured
  // on the machine could get between the client and the fake.
  ScopedEnv no_proxy_upper_{"NO_PROXY", "127.0.0.1"};
};

// Comparing the whole body pins the order of the parts, the boundary, the line breaks and the JSON
// spacing at once. The ordered JSON type matters here, because it keeps "ocr" ahead of "ltrb".
TEST_F(CloudMmc, RequestBodyIsTheMultipartFormByteForByte) {
  const std::string folder = TAVRIN_FIXTURE_DIR "/mmc/";
  tv_anpr_mmc mmc("user \xc3\xa9", "sig/=", "", {cloud_.enrich_url(), "X-MMC-Secret"},
                  &fixed_clock);
  // The second plate mixes two non-ASCII letters with a digit. Its literal is split before the "1"
  // because a hex escape swallows every hex digit that follows: "\xac1" would be read as one
  // escape that is too large. The boxes include whole numbers, whose written form is part of the
  // comparison.
  const ordered_json queries = {{{"ocr", "AB123"}, {"ltrb", {0.1, 0.25, 0.5, 0.75}}},
                                {{"ocr",
                                  "\xc3\x84\xe4\xba\xac"
                                  "1"},
                                 {"ltrb", {0.0, 0.0, 1.0, 1.0}}}};
  const auto result = mmc.enrich(testing::read_file(folder + "enrich_image.bin"), queries);

  const auto sent = cloud_.last_enrich().value();
  EXPECT_EQ(sent.body, testing::read_file(folder + "enrich_request.bin"));
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/mmc/anpr");
  EXPECT_EQ(result.at("results").size(), 2U);
  // The fake answers with the plate text it was sent, so this shows the UTF-8 bytes surviving the
  // way there and back.
  EXPECT_EQ(result.at("results")[1].at("mmc_plate"),
            "\xc3\x84\xe4\xba\xac"
            "1");
}

// The header needs both a name and a secret; with either one empty the request must go out without
// it, and still succeed.
TEST_F(CloudMmc, SecretHeaderGoesOnlyWithANameAndASecret) {
  struct Case {
    const char* header;
    const char* secret;
    bool sent;
  };
  for (const auto& c : {Case{"X-MMC-Secret", kSecret, true}, Case{"", kSecret, false},
                        Case{"X-MMC-Secret", "", false}}) {
    SCOPED_TRACE(std::string(c.header) + " / " + c.secret);
    auto mmc = client(c.header, c.secret);
    const auto result = mmc.enrich(std::string_view("jpeg"), plate_queries(1));
    EXPECT_TRUE(result.at("_client_sec").is_number_float());
    // The complete list of names is compared, so a header the HTTP library adds on its own would
    // fail the test too. That list, not the value check below, catches a secret header sent when
    // it should be absent.
    std::vector<std::string> names;
    const auto sent = cloud_.last_enrich().value();
    for (const auto& [name, value] : sent.headers) {
      names.push_back(name);
      if (name == "X-MMC-Secret") {
        EXPECT_EQ(value, kSecret);
      } else if (name == "Content-Type") {
        EXPECT_EQ(value, "multipart/form-data; boundary=----B1700000000123");
      }
    }
    // Arrival order is not under test. "X-MMC-Secret" sorts behind "Host", so appending it keeps
    // the expected list sorted as well.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"Accept", "Content-Length", "Content-Type", "Host"};
    if (c.sent) expected.push_back("X-MMC-Secret");
    EXPECT_EQ(names, expected);
  }
}

// Failures arrive as a RuntimeError with a settled message, while an error text that comes
// together with results does not fail the call.
TEST_F(CloudMmc, ServiceAnswersBecomeResultsOrTheFailureTable) {
  struct Case {
    FakeMmcCloud::EnrichMode mode;
    std::string message;  // a message ending in ": " is a prefix
  };
  const std::vector<Case> cases = {
      {FakeMmcCloud::EnrichMode::quota_message, "m"},
      {FakeMmcCloud::EnrichMode::quota_text, "Daily quota exceeded"},
      {FakeMmcCloud::EnrichMode::unauthorized, "Unauthorized - check MMC secret"},
      {FakeMmcCloud::EnrichMode::forbidden, "MMC server error (403)"},
      {FakeMmcCloud::EnrichMode::server_error, "MMC server error (500)"},
      {FakeMmcCloud::EnrichMode::error_only, "Request failed: MMC cloud error: x"},
      {FakeMmcCloud::EnrichMode::not_json, "Request failed: "},
      {FakeMmcCloud::EnrichMode::json_array, "Request failed: "},
      {FakeMmcCloud::EnrichMode::hang_up, "Request failed: "},
  };
  // One client serves all the cases, so a failed call, even one whose connection was dropped, must
  // leave it usable for the next.
  auto mmc = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cloud_.set_enrich_mode(c.mode);
    const std::string message = failure(mmc);
    // The wording after such a prefix is left open, but there must be some; the size check rejects
    // a bare prefix.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(c.message)) << message;
      EXPECT_GT(message.size(), c.message.size());
    } else {
      EXPECT_EQ(message, c.message);
    }
    // Neither credential may turn up in an error text, whatever went wrong.
    EXPECT_EQ(message.find(kSignature), std::string::npos);
    EXPECT_EQ(message.find(kSecret), std::string::npos);
  }

  // With results present, the service's error is handed on as "mmc_error" and nothing is thrown,
  // unlike the error_only case above. An empty error text adds no key at all.
  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::results_with_error);
  EXPECT_EQ(mmc.enrich(std::string_view("jpeg"), plate_queries(2)).at("mmc_error"), "x");
  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::results_with_empty_error);
  EXPECT_FALSE(mmc.enrich(std::string_view("jpeg"), plate_queries(2)).contains("mmc_error"));

  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::ok);
  // 41 calls are set beforehand and 42 reported below, so the request itself is counted.
  cloud_.set_quota(100, 41);
  const auto result = mmc.enrich(std::string_view("jpeg"), plate_queries(2));
  // The expected keys are not in alphabetical order, so the result must be a JSON type that keeps
  // insertion order. The client's own timing comes last, after the service's figures.
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"results", "mmc_model_sec", "mmc_request_sec",
                                            "mmc_daily_limit", "mmc_calls_today", "mmc_request_id",
                                            "_client_sec"}));
  EXPECT_EQ(result.at("results").size(), 2U);
  EXPECT_EQ(result.at("results")[0].size(), 14U);
  EXPECT_EQ(result.at("mmc_calls_today"), 42);
}

// A refused connection and an expired timeout need different prefixes: "Connection failed: " when
// nothing listens on the port, "Request failed: " when the service is reached but answers too
// late.
TEST_F(CloudMmc, UnreachableAndSlowServicesAreTimedAndClassed) {
  tv_anpr_mmc refused(
      "u", kSignature, kSecret,
      {"http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/v1/mmc/anpr",
       "X-MMC-Secret"});
  const std::string connection = failure(refused);
  EXPECT_TRUE(connection.starts_with("Connection failed: ")) << connection;

  cloud_.set_enrich_mode(FakeMmcCloud::EnrichMode::slow);
  auto mmc = client();
  // With a timeout of 1 the call must end within four seconds, which leaves room for a busy
  // machine. The steady clock is unaffected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const std::string slow = failure(mmc, 1);
  EXPECT_TRUE(slow.starts_with("Request failed: ")) << slow;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// Status 307 asks a client to repeat the POST, body included, at the new address. Following it
// would hand the credentials to whatever host the answer names, so the redirect is reported as a
// failure.
TEST_F(CloudMmc, RedirectsAreNotFollowedWithTheCredentials) {
  testing::LoopbackServer<httplib::Server> moved;
  moved->Post("/v1/mmc/anpr", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(cloud_.enrich_url(), 307);
  });
  moved.start();
  tv_anpr_mmc mmc("u", kSignature, kSecret, {moved.url("http", "/v1/mmc/anpr"), "X-MMC-Secret"});
  EXPECT_EQ(failure(mmc), "MMC server error (307)");
  // The redirect points at the fake, so a count of zero proves that it was not followed.
  EXPECT_EQ(cloud_.enrich_requests(), 0);
}

// Pins the order of the checks: queries first, then the image, then the network. The picture is
// empty throughout, so a complaint about the queries shows that the image had not been looked at
// yet.
TEST_F(CloudMmc, EmptyQueryListFailsBeforeImageOrNetwork) {
  auto mmc = client();
  for (const auto& queries : {ordered_json::array(), ordered_json()}) {
    EXPECT_EQ(error_of<ValueError>([&] { (void)mmc.enrich(cv::Mat(), queries); }),
              "Empty ANPR results");
  }
  // An object where the list belongs is an error of type, not of value.
  EXPECT_THROW((void)mmc.enrich(cv::Mat(), ordered_json{{"ocr", "A"}}), TypeError);
  // With a usable query the check of the picture is reached at last, and it still fails before
  // anything is sent.
  EXPECT_EQ(error_of<ValueError>([&] { (void)mmc.enrich(cv::Mat(), plate_queries(1)); }),
            "Invalid image");
  EXPECT_EQ(cloud_.enrich_requests(), 0);
}

// The limit is inclusive. A run of "x" is no picture, so its unchanged arrival shows that nothing
// tried to decode it.
TEST_F(CloudMmc, EncodedImagesPassUpToFiveMebibytes) {
  auto mmc = client();
  const std::string limit(mmc::kPassThroughBytes, 'x');
  (void)mmc.enrich(limit, plate_queries(1));
  EXPECT_EQ(sent_image(), limit);

  // One byte more takes the decoding path, where the same run of "x" is rejected. The request
  // count stays at 1 from the call above.
  EXPECT_EQ(error_of<ValueError>([&] { (void)mmc.enrich(limit + "x", plate_queries(1)); }),
            "Invalid image");
  EXPECT_EQ(cloud_.enrich_requests(), 1);
}

// The refused picture has 13378 x 13378 = 178,970,884 pixels. It yields an empty string, the same
// answer as undecodable bytes.
TEST_F(CloudMmc, LargerEncodedImagesAreDecodedWithinThePixelLimit) {
  // Bytes after a PNG's end chunk are ignored by the decoder: they make a file large.
  const std::string padding(mmc::kPassThroughBytes, '\0');
  // The padding alone is as long as the pass-through limit, so the PNG in front pushes the whole
  // past it and forces a decode. The scale is 640 / 1000, which makes 500 rows into 320.
  const std::string scene = testing::encoded(".png", noise_picture(1000, 500, 10)) + padding;
  EXPECT_EQ(decoded_size(mmc::to_jpeg_bytes(scene)), cv::Size(640, 320));
  // A valid picture just past the limit is refused before it is decoded.
  EXPECT_TRUE(mmc::to_jpeg_bytes(testing::zero_png(13378, 13378) + padding).empty());
}

TEST_F(CloudMmc, ContractCallSendsTheScaledSceneAndTheQueries) {
  auto mmc = client();
  // Calling through the base class considers only the overloads of the contract, where a query is
  // a plate with its box and not a JSON object.
  MMCBackend& backend = mmc;
  const auto result = backend.enrich(noise_picture(1077, 500, 20), {{"AB1", {0.1, 0.2, 0.3, 0.4}}});
  EXPECT_EQ(decoded_size(sent_image()), cv::Size(639, 297));
  // The JSON must have a space after each comma and colon; the default dump of nlohmann::json
  // writes none, so it would not match.
  EXPECT_NE(cloud_.last_enrich()->body.find(
                R"({"results": [{"ocr": "AB1", "ltrb": [0.1, 0.2, 0.3, 0.4]}]})"),
            std::string::npos);
  EXPECT_EQ(result.at("results")[0].at("mmc_plate"), "AB1");
}

// A long side above 640 is scaled by 640 / long side, and both products are cut, not rounded. For
// 641x480, 480 * 640 / 641 = 479.25 gives 479. For 1077x500 the floating-point product for the
// width lands just under 640, so it becomes 639.
TEST_F(CloudMmc, ScenesAreScaledToTheLongSideWithTruncatedProducts) {
  struct Case {
    cv::Size in;
    cv::Size out;
  };
  for (const auto& c : {Case{{640, 480}, {640, 480}}, Case{{641, 480}, {640, 479}},
                        Case{{1077, 500}, {639, 297}}, Case{{480, 1000}, {307, 640}}}) {
    SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height));
    EXPECT_EQ(decoded_size(mmc::to_jpeg_bytes(noise_picture(c.in.width, c.in.height, 10))), c.out);
  }
}

TEST_F(CloudMmc, PicturesKeepTheirColoursWhateverTheirChannels) {
  struct Case {
    const char* what;
    cv::Mat picture;
    cv::Vec3b bgr;
  };
  // Channels are in the order blue, green, red. The last picture has alpha 0 yet must stay fully
  // red: alpha is dropped, not blended.
  const std::vector<Case> cases = {
      {"blue, green, red", cv::Mat(16, 16, CV_8UC3, cv::Scalar(255, 0, 0)), {255, 0, 0}},
      {"grey", cv::Mat(16, 16, CV_8UC1, cv::Scalar(100)), {100, 100, 100}},
      {"with alpha", cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 255, 0)), {0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string jpeg = mmc::to_jpeg_bytes(c.picture);
    const std::vector<uchar> data(jpeg.begin(), jpeg.end());
    const cv::Vec3b decoded = cv::imdecode(data, cv::IMREAD_COLOR).at<cv::Vec3b>(8, 8);
    // JPEG is lossy even on a flat picture, through its colour conversion and quantisation, so a
    // difference of up to 3 is accepted.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(decoded[k], c.bgr[k], 3) << k;
  }
  // An empty picture, two channels or 16-bit levels give an empty string rather than an exception.
  for (const cv::Mat& unusable : {cv::Mat(), cv::Mat(8, 8, CV_8UC2, cv::Scalar(1, 2)),
                                  cv::Mat(8, 8, CV_16UC3, cv::Scalar(1, 2, 3))}) {
    EXPECT_EQ(mmc::to_jpeg_bytes(unusable), "");
  }
  EXPECT_EQ(mmc::to_jpeg_bytes(std::string(mmc::kPassThroughBytes + 1, 'x')), "");
}

TEST_F(CloudMmc, QualityIsTheHighestThatFitsTheTargetSize) {
  const cv::Mat picture = noise_picture(640, 640, 128);  // about 227 kB at quality 70
  // If the starting quality already fitted, no lower one would be needed and the test would prove
  // nothing.
  ASSERT_GT(mmc::jpeg_encode(picture, mmc::kStartQuality).size(), mmc::kTargetBytes);
  int best = mmc::kLowestQuality;
  // Tries every quality below the start in rising order, so the last one that fits wins. This
  // finds the true answer without assuming that size always grows with quality.
  for (int quality = mmc::kLowestQuality; quality < mmc::kStartQuality; ++quality) {
    if (mmc::jpeg_encode(picture, quality).size() <= mmc::kTargetBytes) best = quality;
  }
  // A best value equal to the lowest could also mean that nothing fitted, so the picture must
  // allow something better.
  ASSERT_GT(best, mmc::kLowestQuality);
  // The picture is 640 on both sides and is not scaled, which is why a direct encode can match
  // byte for byte.
  EXPECT_EQ(mmc::to_jpeg_bytes(picture), mmc::jpeg_encode(picture, best));
}

TEST_F(CloudMmc, UsageReportsTheFiguresOrAnError) {
  cloud_.set_quota(1000, 5);
  struct Case {
    FakeMmcCloud::UsageMode mode;
    ordered_json expected;  // null: any {"error": text}
  };
  // A figure the service leaves out is reported as null, not omitted or worked out: without
  // "remaining" the client must not fill in 1000 - 5 = 995.
  const std::vector<Case> cases = {
      {FakeMmcCloud::UsageMode::ok,
       {{"mmc_daily_limit", 1000}, {"mmc_calls_today", 5}, {"mmc_remaining", 995}}},
      {FakeMmcCloud::UsageMode::no_remaining,
       {{"mmc_daily_limit", 1000}, {"mmc_calls_today", 5}, {"mmc_remaining", nullptr}}},
      {FakeMmcCloud::UsageMode::empty_object,
       {{"mmc_daily_limit", nullptr}, {"mmc_calls_today", nullptr}, {"mmc_remaining", nullptr}}},
      {FakeMmcCloud::UsageMode::not_found, {{"error", "Usage check failed (404)"}}},
      {FakeMmcCloud::UsageMode::server_error, {{"error", "Usage check failed (500)"}}},
      {FakeMmcCloud::UsageMode::slow, nullptr},
  };
  auto mmc = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    cloud_.set_usage_mode(c.mode);
    const auto usage = mmc.status(1);
    if (c.expected.is_null()) {
      ASSERT_EQ(usage.size(), 1U);
      EXPECT_FALSE(usage.at("error").get<std::string>().empty());
    } else {
      EXPECT_EQ(usage, c.expected);
    }
    // The signature travels in the address of this request, and an error text could easily quote
    // that address.
    EXPECT_EQ(usage.dump().find("sig-7f3a9c"), std::string::npos);
  }
  const auto sent = cloud_.last_usage().value();
  EXPECT_EQ(sent.method, "GET");
  // Form encoding turns the space into "+", "/" into "%2F" and "=" into "%3D".
  EXPECT_EQ(sent.query, "user_id=user+1&signature=sig-7f3a9c%2F%3D");
  // The client holds a secret and a header name here, but the usage query must go without them.
  for (const auto& [name, value] : sent.headers) EXPECT_NE(name, "X-MMC-Secret");

  tv_anpr_mmc refused(
      "u", kSignature, "",
      {"http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()), "X-MMC-Secret"});
  const auto unreachable = refused.status();
  EXPECT_FALSE(unreachable.at("error").get<std::string>().empty());
  EXPECT_EQ(unreachable.dump().find("sig-7f3a9c"), std::string::npos);
}

// Everything from the first "/v1" on is replaced, so "/api/v1/x/v1/y" becomes "/api/v1/mmc/usage".
// An address without a version segment gets the path appended.
TEST_F(CloudMmc, UsageAddressIsTakenBeforeTheFirstVersionSegment) {
  EXPECT_EQ(mmc::usage_address("https://h/v1/mmc/anpr"), "https://h/v1/mmc/usage");
  EXPECT_EQ(mmc::usage_address("https://h/api/v1/x/v1/y"), "https://h/api/v1/mmc/usage");
  EXPECT_EQ(mmc::usage_address("https://h/api"), "https://h/api/v1/mmc/usage");

  const std::string origin = "http://127.0.0.1:" + std::to_string(cloud_.port());
  for (const std::string& url : {origin, origin + "/v1/a/v1/b"}) {
    SCOPED_TRACE(url);
    tv_anpr_mmc mmc("u", "s", "", {url, ""});
    EXPECT_EQ(mmc.status().at("mmc_daily_limit"), 1000);
    EXPECT_EQ(cloud_.last_usage().value().path, "/v1/mmc/usage");
  }
}

// With no address configured, bad credentials must still be reported as such, which shows they are
// checked before the settings are read.
TEST_F(CloudMmc, ConstructionChecksCredentialsThenReadsTheSettings) {
  const ScopedEnv no_url("TAVRIN_MMC_URL", nullptr);
  const ScopedEnv no_header("TAVRIN_MMC_SECRET_HEADER", nullptr);
  for (const auto& [user, signature] : {std::pair{"", "s"}, std::pair{"u", ""}}) {
    EXPECT_EQ(error_of<ValueError>([&] { (void)create_mmc_trusted(user, signature); }),
              "Invalid credentials");
  }
  EXPECT_EQ(error_of<RuntimeError>([] { (void)create_mmc_trusted("u", "s"); }),
            "MMC endpoint unavailable");

  const ScopedEnv url("TAVRIN_MMC_URL", cloud_.enrich_url().c_str());
  EXPECT_EQ(create_mmc_trusted("u", "s")->header_name(), "X-MMC-Secret");
  EXPECT_EQ(create_mmc_trusted("u", "s")->url(), cloud_.enrich_url());
  // Empty differs from unset: unset falls back to "X-MMC-Secret", while empty means no header
  // name, so the secret given below must not be sent.
  const ScopedEnv header("TAVRIN_MMC_SECRET_HEADER", "");
  const auto mmc = create_mmc_trusted("u", "s", kSecret);
  EXPECT_EQ(mmc->header_name(), "");
  (void)mmc->enrich(std::string_view("jpeg"), plate_queries(1));
  const auto sent = cloud_.last_enrich().value();
  // Looks at the values under every name, in case the secret went out in some other header.
  for (const auto& [name, value] : sent.headers) {
    EXPECT_NE(value, kSecret) << name;
  }
}

}  // namespace
}  // namespace tavrin
