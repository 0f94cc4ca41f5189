// What the local recogniser sends for each plate and what it makes of the replies: the
// vehicle region, the request body, the reply table and the failures that end a call.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "mmc/chat_exchange.hpp"
#include "mmc/local_prompt.hpp"
#include "mmc/local_recognizer.hpp"
#include "mmc/mmc_fields.hpp"
#include "mmc/vehicle_crop.hpp"
#include "support/fake_llama_server.hpp"
#include "support/loopback.hpp"

namespace tavrin {
namespace {

using nlohmann::ordered_json;
using testing::FakeLlamaServer;

// Checks how the local recogniser turns a plate box into a picture region, and what it sends and
// returns for a list of plates. The crop tests call the region function directly on pictures of
// known size. The reply tests talk to a fake server inside the test process: a test queues
// replies, calls enrich, then compares the returned record with the request bodies the fake has
// recorded. Replies are used up in the order of the plates, so a reply's position decides which
// result it belongs to.
cv::Size size_of(const cv::Mat& picture) { return picture.size(); }

// The growth is given in tenths, so 120 adds 12 times the box's own width and height on each side.
// The region is then cut at the picture's borders and resized until its long side equals the
// target.
TEST(LocalMmcCrop, GrowsTheBoxAndScalesTheRegion) {
  struct Case {
    const char* what;
    cv::Size picture;
    std::array<double, 4> ltrb;
    int target_long;
    cv::Size expected;
  };
  // At the border, a box of 100 x 100 pixels would grow by 1200 on each side, so cutting leaves
  // the whole 1000 x 1000 picture, enlarged by 1.28. For the box of no width, 24 pixels times 1.28
  // is 30.72, and the expected 30 shows that the fraction is dropped.
  const std::vector<Case> cases = {
      // 100 x 30 pixels grow by 1200 and 360 on each side: 2500 x 750, scaled by 0.512.
      {"vehicle box", {4000, 3000}, {0.5, 0.5, 0.525, 0.51}, 1280, {1280, 384}},
      // A box of no width grows by 12 pixels on each side; its height reaches both borders.
      {"zero width", {1000, 1000}, {0.5, 0.5, 0.5, 0.6}, 1280, {30, 1280}},
      {"at the border", {1000, 1000}, {0.0, 0.0, 0.1, 0.1}, 1280, {1280, 1280}},
      {"long side already right", {200, 100}, {0.4, 0.4, 0.6, 0.6}, 200, {200, 100}},
      {"small region enlarged", {200, 100}, {0.4, 0.4, 0.6, 0.6}, 400, {400, 200}},
      // Far outside the picture: no pixel in the region, the whole picture unscaled.
      {"outside", {100, 100}, {5.0, 5.0, 5.1, 5.1}, 1280, {100, 100}},
  };
  for (const auto& c : cases) {
    const cv::Mat picture(c.picture, CV_8UC3, cv::Scalar(0, 0, 0));
    EXPECT_EQ(size_of(mmc::expand_crop(picture, c.ltrb, 120, c.target_long)), c.expected)
        << c.what;
  }
  const cv::Mat picture(100, 200, CV_8UC3);
  // When no resizing is needed the result shares the input's pixels, so writing to the region
  // would also change the picture.
  EXPECT_EQ(mmc::expand_crop(picture, {0.4, 0.4, 0.6, 0.6}, 120, 200).data, picture.data);
  // A NaN has no pixel position, and converting it to an integer is undefined in C++, so it has to
  // end in an error.
  EXPECT_THROW((void)mmc::expand_crop(picture, {0.1, NAN, 0.2, 0.2}, 120, 200), ValueError);
}

// 12.5 and 13.5 tenths both lie halfway, and each goes to its even neighbour, 12 and 14. Rounding
// halves upwards would give 13 for the first.
TEST(LocalMmcCrop, TakesTheGrowthInTenthsTiesToEven) {
  EXPECT_EQ(mmc::expand_tenths(12.0), 120);
  EXPECT_EQ(mmc::expand_tenths(1.25), 12);
  EXPECT_EQ(mmc::expand_tenths(1.35), 14);
  LocalMmcOptions options = LocalMmcOptions::attached_to("");
  options.mmc_expand = 1.25;
  EXPECT_EQ(tv_anpr_mmc_local(options).expand10(), 12);
}

// Needs unbroken base64 text of at least two characters, since the last two are examined for
// padding. The buffer starts as long as the text, which is more than the three bytes per four
// characters that decoding writes.
std::string base64_decoded(const std::string& text) {
  std::string bytes(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // OpenSSL counts padding as decoded zero bytes, so each '=' takes one off the length: "QUI="
  // decodes to 3 bytes, of which 2 are real.
  bytes.resize(static_cast<std::size_t>(length) - std::count(text.end() - 2, text.end(), '='));
  return bytes;
}

class LocalMmcReplies : public ::testing::Test {
 protected:
  LocalMmcReplies() {
    fake_.install(http_.server());
    http_.start();
  }

  [[nodiscard]] std::string url() const { return http_.url("http", "/"); }

  // The picture sent by the request body `body`.
  static cv::Mat sent_picture(const std::string& body) {
    const auto request = parse_json_text(body);
    const std::string address =
        request["messages"][0]["content"][0]["image_url"]["url"].get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(address.starts_with(prefix));
    const std::string jpeg = base64_decoded(address.substr(prefix.size()));
    return cv::imdecode(std::vector<unsigned char>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
  }

  // Members are destroyed in reverse order, so the HTTP server goes before the fake that was
  // installed into it.
  FakeLlamaServer fake_;
  testing::LoopbackServer<httplib::Server> http_;
  cv::Mat scene_{cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(40, 80, 120))};
};

TEST_F(LocalMmcReplies, SendsOneRequestPerPlateAndMapsEachReply) {
  // Only the first and last replies hold exactly one JSON object, and text around it does no harm.
  // The six between them (braces the wrong way round, empty, null, two objects, an array, a
  // number) must each give the default record instead of failing the call.
  fake_.set_replies(
      {FakeLlamaServer::content_reply("Sure! {\"make\": \"Kia\", \"make_conf\": \"0.876\"} Bye."),
       FakeLlamaServer::content_reply("} no object {"),
       FakeLlamaServer::content_reply(""),
       FakeLlamaServer::content_reply(nullptr),
       FakeLlamaServer::content_reply("{\"make\": \"A\"} and {\"make\": \"B\"}"),
       FakeLlamaServer::content_reply("[\"make\", \"Kia\"]"),
       FakeLlamaServer::content_reply(42),
       FakeLlamaServer::content_reply("{\"color\": \"red\", \"plate\": \"AB 12\"}")});
  tv_anpr_mmc_local mmc(LocalMmcOptions::attached_to(url()));
  ordered_json queries = ordered_json::array();
  for (int i = 0; i < 7; ++i) queries.push_back({{"ocr", ""}, {"ltrb", {0.5, 0.5, 0.52, 0.51}}});
  queries.push_back({{"ocr", "x"}});  // no box: the whole scene
  const ordered_json result = mmc.enrich(scene_, queries);

  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"results", "mmc_model_sec", "mmc_request_sec",
                                            "mmc_backend"}));
  EXPECT_EQ(result["mmc_backend"], "local");
  ASSERT_EQ(result["results"].size(), 8u);
  EXPECT_EQ(result["results"][0]["mmc_make"], "Kia");
  EXPECT_EQ(result["results"][0]["mmc_make_conf"], 0.88);
  const ordered_json empty_record = mmc::to_mmc(ordered_json::object());
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(result["results"][i], empty_record) << "reply " << i;
  EXPECT_EQ(result["results"][7]["mmc_color"], "red");
  EXPECT_EQ(result["results"][7]["mmc_plate"], "AB 12");
  // The request time covers the whole call including the model's share, so it can't be the smaller
  // of the two.
  EXPECT_GE(result["mmc_request_sec"].get<double>(), result["mmc_model_sec"].get<double>());

  const auto bodies = fake_.chat_bodies();
  ASSERT_EQ(bodies.size(), 8u);
  // The body is compared as raw text, not parsed, so the prompt must be escaped the same way. This
  // also fixes the key order and the spaces after commas and colons.
  const std::string prompt_json = to_json_text(mmc::local_prompt());
  EXPECT_TRUE(bodies[0].starts_with(R"({"messages": [{"role": "user", "content": [{"type": )"
                                    R"("image_url", "image_url": {"url": "data:image/jpeg;base64,)"));
  EXPECT_TRUE(bodies[0].ends_with(R"("}}, {"type": "text", "text": )" + prompt_json +
                                  R"(}]}], "temperature": 0, "max_tokens": 160})"));
  // 40 x 15 pixels grown by 12 times their size on each side: 1000 x 375, enlarged.
  EXPECT_EQ(size_of(sent_picture(bodies[0])), cv::Size(1280, 480));
  // The whole scene, shrunk to 1280 pixels on its long side.
  EXPECT_EQ(size_of(sent_picture(bodies[7])), cv::Size(1280, 960));
}

TEST_F(LocalMmcReplies, AnEmptyQueryListSendsNothing) {
  tv_anpr_mmc_local mmc(LocalMmcOptions::attached_to(url()));
  const ordered_json result = mmc.enrich(scene_, std::vector<MMCPlateQuery>{});
  EXPECT_EQ(result["results"], ordered_json::array());
  EXPECT_EQ(result["mmc_model_sec"], 0.0);
  EXPECT_EQ(fake_.chat_bodies().size(), 0u);
}

TEST_F(LocalMmcReplies, FailedRequestsAndMalformedQueriesFailTheWholeCall) {
  tv_anpr_mmc_local mmc(LocalMmcOptions::attached_to(url()));
  const ordered_json one_plate = ordered_json::array({{{"ltrb", {0.1, 0.1, 0.2, 0.2}}}});
  struct Case {
    const char* what;
    FakeLlamaServer::Reply reply;
  };
  const std::vector<Case> cases = {
      {"error status", {500, R"({"error": "boom"})"}},
      {"no choices", {200, R"({"id": 1})"}},
      {"not JSON", {200, "<html>"}},
  };
  for (const auto& c : cases) {
    fake_.set_replies({c.reply});
    EXPECT_ANY_THROW((void)mmc.enrich(scene_, one_plate)) << c.what;
  }
  // From here the server would answer properly, so the errors below can only come from the input:
  // a box of three numbers and a picture with one channel.
  fake_.set_replies({FakeLlamaServer::content_reply("{}")});
  const auto requests = fake_.chat_bodies().size();
  EXPECT_THROW(
      (void)mmc.enrich(scene_, ordered_json::array({{{"ltrb", {0.1, 0.1, 0.2}}}})), ValueError);
  EXPECT_THROW((void)mmc.enrich(cv::Mat(10, 10, CV_8UC1), one_plate), ValueError);
  // The unchanged count shows that bad input is refused before a request goes out.
  EXPECT_EQ(fake_.chat_bodies().size(), requests);
  // The recogniser is usable again after its failures.
  EXPECT_EQ(mmc.enrich(scene_, one_plate)["results"].size(), 1u);
}

}  // namespace
}  // namespace tavrin
