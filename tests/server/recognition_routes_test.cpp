// The recognition routes in-process over loopback with the shipped models on the sample
// scene: the four input kinds, the envelope with and without nulls, what counts as an error
// (health "errors" and the log), the URL routes through a fake image host under a test name,
// and the batch routes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "served_app.hpp"
#include "server/state/model_management.hpp"
#include "server/state/server_state.hpp"
#include "server_fakes.hpp"
#include "support/curl.hpp"
#include "support/fake_image_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::server {
namespace {

using Json = nlohmann::ordered_json;
using testing::CurlResult;
using testing::run_curl;

// Sends real HTTP requests with curl to one server shared by the suite and checks status,
// envelope, log lines and the error count in the health answer. Stage builds that server with its
// models, store and image host, and the fixture holds it in a static member. Counts therefore
// carry over between tests, which is why tests take a value first and compare the difference.
// json_of checks the status and parses the body, expect_scene_plate checks a successful reading,
// and ModelsRemoved empties the model slots for one scope.
const std::filesystem::path kScene = std::filesystem::path(TAVRIN_SOURCE_DIR) / "samples" / "scene-01.jpg";
// The fake host runs on loopback, and this is the one address the Stage's rules admit.
const IpAddress kFakeHostAddress = *IpAddress::parse("127.0.0.1");

std::string base64(const std::string& bytes) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero byte, hence the extra 1. Four bytes need 4 * ((4 + 2) / 3) + 1 = 9.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned length leaves out the terminating zero, so this cuts it off: 9 becomes 8 for four
  // bytes.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// The server with its models loaded, its store, and the fake image host as "images.test".
struct Stage {
  Stage() {
    ServerConfig config = get_default_config();
    config["server"]["threads"] = 2;
    config["models"] = testing::v17_models("univ");
    // No make/model/colour back-end is loaded, which the /mmc routes below rely on for their
    // mmc_error.
    config["mmc"]["enabled"] = false;
    app = std::make_unique<testing::ServedApp>(config);
    // Fatal gtest assertions cannot be used in a constructor, so a failed load is reported by
    // throwing.
    if (!init_models(config)) throw std::runtime_error("the shipped models did not load");
    std::filesystem::create_directories(home.path() / "results");
    state().results_dir.set(home.path() / "results");
    state().db.store(std::make_shared<ANPRDatabase>(home.path() / "server_history.db"));
    // Replaces name lookup and the address check for URL fetches. "images.test" leads to the fake
    // host, any other name resolves to nothing, and no real DNS is involved.
    state().image_address_rules.set(
        {.resolve = [](const std::string& host) {
           return host == "images.test" ? std::vector<IpAddress>{kFakeHostAddress}
                                        : std::vector<IpAddress>{};
         },
         .allows = [](const IpAddress& address) { return address == kFakeHostAddress; }});
  }
  ~Stage() {
    // The server stops first, so no request is being handled while the rules and the shared state
    // are reset.
    app.reset();
    state().image_address_rules.set({});
    testing::reset_server_state();
  }

  // Declaration order matters here: home_env needs this folder's path, and images serves the bytes
  // read into scene. The folder is also the last to go, after the members that use it.
  testing::TempDir home{"tavrin-recognition"};
  testing::ScopedEnv home_env{"TAVRIN_ANPR_HOME", home.path().c_str()};
  testing::ScopedEnv no_model_store{"TAVRIN_ANPR_MODEL_STORE", nullptr};  // no network
  std::string scene = testing::read_file(kScene);
  testing::FakeImageHost images{scene};
  std::unique_ptr<testing::ServedApp> app;
};

class RecognitionRoutes : public ::testing::Test {
 protected:
  // Models are loaded once for the suite instead of once per test; log_ and files_ below are still
  // fresh for each test.
  static void SetUpTestSuite() { stage_ = std::make_unique<Stage>(); }
  static void TearDownTestSuite() { stage_.reset(); }

  static std::string url(const std::string& path) { return stage_->app->url(path); }
  static const std::string& scene() { return stage_->scene; }
  static testing::FakeImageHost& images() { return stage_->images; }

  // The body goes through a file: a Base64 picture is longer than one program argument may be.
  CurlResult post_json(const std::string& path, const std::string& body) {
    // The counter gives each body its own file, so a second request in the same test does not
    // overwrite the first.
    const auto file = files_.path() / ("body-" + std::to_string(++bodies_));
    testing::write_file(file, body);
    // --data-binary sends the file unchanged; curl's plain --data would strip line breaks.
    return run_curl({"-H", "Content-Type: application/json", "--data-binary", "@" + file.string(),
                     url(path)});
  }
  static CurlResult post_bytes(const std::string& path, const std::string& file) {
    return run_curl({"-H", "Content-Type: application/octet-stream", "--data-binary", "@" + file,
                     url(path)});
  }
  // The status check does not stop the test, so the body is parsed even after a mismatch. A body
  // that is not JSON throws.
  static Json json_of(const CurlResult& answer, int status = 200) {
    EXPECT_EQ(answer.status, status) << answer.body;
    return Json::parse(answer.body);
  }
  // Reads the counter through the public health route, so it sees what a client would see.
  static std::int64_t errors() {
    return json_of(run_curl({url("/api/health")})).at("errors").get<std::int64_t>();
  }
  // Takes the models out for the life of the object, as a reload does.
  struct ModelsRemoved {
    // exchange empties both slots and keeps the old pointers here, which holds the models in
    // memory without a reload.
    ModelsRemoved() : detector(state().detector.exchange(nullptr)), ocr(state().ocr.exchange(nullptr)) {}
    // Restores them on any way out of the scope, including a failed assertion, so that later tests
    // find the shared server complete.
    ~ModelsRemoved() {
      state().detector.store(detector);
      state().ocr.store(ocr);
    }
    std::shared_ptr<const PipelineDetector> detector;
    std::shared_ptr<const ServerReader> ocr;
  };

  static std::unique_ptr<Stage> stage_;
  testing::CapturedLog log_;
  testing::TempDir files_{"tavrin-recognition-files"};
  int bodies_ = 0;
};

std::unique_ptr<Stage> RecognitionRoutes::stage_;

// The one plate of the scene, as a single-image route writes it: four keys, nulls left out.
void expect_scene_plate(const Json& answer) {
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_FALSE(answer.contains("error"));
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(answer.at("results").size(), 1U) << answer.dump();
  const Json& plate = answer.at("results")[0];
  EXPECT_EQ(plate.at("plate_text"), "RH983QD");
  EXPECT_EQ(plate.size(), 4U) << plate.dump();
  EXPECT_EQ(plate.at("bbox").size(), 4U);
  EXPECT_TRUE(answer.at("detection_id").is_number_integer());
  // Checks the envelope's own keys; the size of 4 above already rules out such keys in the plate.
  for (const auto& [key, value] : answer.items()) EXPECT_FALSE(key.starts_with("mmc_")) << key;
}

TEST_F(RecognitionRoutes, EachInputKindReadsTheSampleScene) {
  expect_scene_plate(json_of(run_curl({"-F", "image=@" + kScene.string(), url("/api/anpr")})));
  expect_scene_plate(json_of(post_bytes("/api/anpr/binary", kScene.string())));

  std::string lines;  // Base64 broken into lines of 76, as mail tools write it
  const std::string text = base64(scene());
  // substr stops at the end of the text, so the last line may be shorter than 76. The decoder has
  // to skip the CR LF after each line.
  for (std::size_t i = 0; i < text.size(); i += 76) lines += text.substr(i, 76) + "\r\n";
  expect_scene_plate(json_of(post_json("/api/anpr/base64", Json{{"image", lines}}.dump())));

  expect_scene_plate(json_of(
      post_json("/api/anpr/url", Json{{"url", images().url("images.test", "/image.jpg")}}.dump())));
  // An absolute count, which holds because no earlier test in this suite asks for this path. A new
  // test placed above that fetches it would break this line.
  EXPECT_EQ(images().requests("/image.jpg"), 1);
}

TEST_F(RecognitionRoutes, TheMakeModelColourTwinsSayWhyNoBackEndAnswered) {
  // The Stage has no back-end, so this route still reads the plate and reports success; only
  // mmc_error tells that the extra data is missing.
  const Json answer = json_of(run_curl({"-F", "image=@" + kScene.string(), url("/api/anpr/mmc")}));
  EXPECT_EQ(answer.at("success"), true);
  EXPECT_EQ(answer.at("results")[0].at("plate_text"), "RH983QD");
  EXPECT_TRUE(answer.at("mmc_error").is_string()) << answer.dump();
}

TEST_F(RecognitionRoutes, FailuresAreCountedAndLoggedUnlessTheyAreHttpErrors) {
  const std::string empty = (files_.path() / "empty").string();
  testing::write_file(empty, "");
  const std::string redirect_url = images().url("images.test", "/redirect");
  const std::string data_url = (files_.path() / "data-url.json").string();
  // Written to a file for the same reason as in post_json: the encoded scene is too long for an
  // argument. The "data:" prefix itself is what the route refuses.
  testing::write_file(data_url, Json{{"image", "data:image/jpeg;base64," + base64(scene())}}.dump());
  // Two kinds of failure are told apart. A picture or body that cannot be processed answers 200
  // with success false, is counted and logged. A request refused as such answers 4xx with "detail"
  // and leaves no trace. Hence an empty or null url gives 400, while the number 5 gives a counted
  // 200. The "cut padding" text has six characters, not a multiple of four.
  const struct {
    std::string name;
    std::vector<std::string> curl;  // before the URL
    std::string path;
    int status;
    std::string log_prefix;  // of a counted failure; "" when not counted
  } cases[] = {
      {"empty upload", {"-F", "image=@" + empty}, "/api/anpr", 200, "ANPR error: "},
      {"empty body", {"-X", "POST", "-H", "Content-Type: image/jpeg"}, "/api/anpr/binary", 200,
       "ANPR binary error: "},
      {"no image part", {"-F", "region=eup"}, "/api/anpr", 422, ""},
      {"data URL", {"-H", "Content-Type: application/json", "--data-binary", "@" + data_url},
       "/api/anpr/base64", 200, "ANPR base64 error: "},
      {"cut padding", {"-H", "Content-Type: application/json", "--data-binary", R"({"image":"YWJjZA"})"},
       "/api/anpr/mmc/base64", 200, "ANPR+MMC base64 error: "},
      {"empty url", {"--data-binary", R"({"url":""})"}, "/api/anpr/url", 400, ""},
      {"null url", {"--data-binary", R"({"url":null})"}, "/api/anpr/url", 400, ""},
      {"loopback url", {"--data-binary", Json{{"url", images().url("127.0.0.1", "/image.jpg")}}.dump()},
       "/api/anpr/url", 400, ""},
      {"list body", {"--data-binary", "[1]"}, "/api/anpr/url", 200, "ANPR URL error: "},
      {"not json", {"--data-binary", "url=x"}, "/api/anpr/mmc/url", 200, "ANPR+MMC URL error: "},
      {"number url", {"--data-binary", R"({"url":5})"}, "/api/anpr/url", 200, "ANPR URL error: "},
      {"redirect", {"--data-binary", Json{{"url", redirect_url}}.dump()}, "/api/anpr/url", 200,
       "ANPR URL error: "},
  };
  const int image_fetches = images().requests("/image.jpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = errors();
    // The capture spans the whole loop, so each case remembers where its own lines begin.
    const std::size_t lines_before = log_.lines().size();
    std::vector<std::string> args = c.curl;
    args.push_back(url(c.path));
    const Json answer = json_of(run_curl(args), c.status);
    const std::vector<std::string> lines = log_.lines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end());
    if (c.log_prefix.empty()) {
      EXPECT_EQ(errors(), before);
      EXPECT_TRUE(added.empty()) << added.front();
      EXPECT_TRUE(answer.contains("detail")) << answer.dump();
    } else {
      EXPECT_EQ(errors(), before + 1);
      EXPECT_EQ(answer.at("success"), false);
      // Exactly one line is added, and its text after the route's prefix equals the error the
      // client receives.
      EXPECT_EQ(added, std::vector<std::string>{"error: " + c.log_prefix +
                                                answer.at("error").get<std::string>()});
      // The failed envelope has no row to point to, and its null id is left out together with the
      // other nulls.
      EXPECT_FALSE(answer.contains("detection_id"));
      EXPECT_EQ(answer.size(), 7U) << answer.dump();
    }
  }
  // The redirecting address was asked once and its answer taken as the failure, without following
  // it.
  EXPECT_EQ(images().requests("/redirect"), 1);
  // Neither the redirect's target nor the loopback URL was fetched. (Only these paths are
  // counted: tests that list the machine's servers probe every listening port, this host's too.)
  EXPECT_EQ(images().requests("/image.jpg"), image_fetches);
  EXPECT_EQ(json_of(post_json("/api/anpr/url", "{}"), 400).at("detail"), "Missing 'url' field");
  // The bracketed IPv6 loopback address is refused like the IPv4 one, with a text that does not
  // echo the address.
  EXPECT_EQ(json_of(post_json("/api/anpr/url", Json{{"url", "http://[::1]/x.jpg"}}.dump()), 400).at("detail"),
            "URLs pointing to private/internal networks are not allowed");
}

TEST_F(RecognitionRoutes, SlowImageHostsTakeAtMostEightFetchesAndTheNextIsRefusedAtOnce) {
  const std::string body = Json{{"url", images().url("images.test", "/slow")}}.dump();
  // Called from several threads at once, so it only reads what it captures. post_json would not do
  // here, because it changes bodies_.
  const auto fetch = [&] {
    return run_curl(
        {"-H", "Content-Type: application/json", "--data-binary", body, url("/api/anpr/url")});
  };
  const int before = images().requests("/slow");
  std::vector<std::future<CurlResult>> slow;
  // launch::async forces a running thread for each call. The default policy may put a call off
  // until get(), and the slots would then never fill.
  for (int i = 0; i < 8; ++i) slow.push_back(std::async(std::launch::async, fetch));
  // Waits up to 250 x 20 ms = 5 s until all eight requests have reached the host. Sending the
  // ninth earlier could find a free slot.
  for (int i = 0; i < 250 && images().requests("/slow") < before + 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto start = std::chrono::steady_clock::now();
  const CurlResult refused = fetch();
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find("Too many image fetches at once"), std::string::npos);
  // An answer within 2 s shows that the ninth request was refused straight away and did not queue
  // for a slot.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Other routes must keep answering while the fetch slots are taken.
  EXPECT_EQ(run_curl({url("/api/health")}).status, 200);
  // get() waits for each slow fetch to finish; all eight must still succeed despite the refusal in
  // between.
  for (auto& one : slow) expect_scene_plate(json_of(one.get()));
  EXPECT_EQ(images().requests("/slow"), before + 8);  // the refused one never went out
  // Slots come back: the next fetch is served.
  const std::string plain = Json{{"url", images().url("images.test", "/image.jpg")}}.dump();
  EXPECT_EQ(post_json("/api/anpr/url", plain).status, 200);
}

TEST_F(RecognitionRoutes, WithoutModelsEveryKindAnswers503AfterReadingItsInput) {
  // A named object, so the models stay out until the end of the test; an unnamed temporary would
  // put them back at once.
  const ModelsRemoved removed;
  const std::int64_t before = errors();
  const int fetched = images().requests("/image.jpg");
  const Json refusal = json_of(post_bytes("/api/anpr/binary", kScene.string()), 503);
  EXPECT_EQ(refusal, Json({{"detail", "Models not loaded."}}));
  // Only the status matters here, so the parsed answer is dropped.
  json_of(run_curl({"-F", "image=@" + kScene.string(), url("/api/anpr/mmc")}), 503);
  json_of(post_json("/api/anpr/mmc/url", Json{{"url", images().url("images.test", "/image.jpg")}}.dump()), 503);
  EXPECT_EQ(images().requests("/image.jpg"), fetched + 1);  // fetched before the refusal
  // A text that does not decode fails before the models are asked for.
  EXPECT_EQ(json_of(post_json("/api/anpr/base64", R"({"image":"YQ"})")).at("success"), false);
  // Of the four requests only the undecodable text counts as an error; the three 503 answers do
  // not.
  EXPECT_EQ(errors(), before + 1);
}

TEST_F(RecognitionRoutes, BatchItemsKeepUploadOrderAndTheirNulls) {
  const std::string note = (files_.path() / "note.txt").string();
  testing::write_file(note, "not a picture");
  const std::int64_t before = errors();
  const std::size_t lines_before = log_.lines().size();
  // The third part sends the scene again with an empty file name, to reach the fallback name made
  // from its index.
  const Json answer = json_of(run_curl({"-F", "images=@" + kScene.string(), "-F", "images=@" + note,
                                        "-F", "images=@" + kScene.string() + ";filename=",
                                        "-F", "region=eup", url("/api/anpr/mmc/batch")}));
  EXPECT_EQ(answer.at("total_images"), 3);
  // One plate from each copy of the scene and none from the text file.
  EXPECT_EQ(answer.at("total_plates"), 2);
  const Json& items = answer.at("results");
  ASSERT_EQ(items.size(), 3U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i].at("index"), i);
  EXPECT_EQ(items[0].at("filename"), "scene-01.jpg");
  EXPECT_EQ(items[1].at("filename"), "note.txt");
  // The fallback uses the position among all the images, counting the failed one, so it is image_2
  // and not image_1.
  EXPECT_EQ(items[2].at("filename"), "image_2");
  EXPECT_EQ(items[1].at("success"), false);
  EXPECT_TRUE(items[1].at("error").is_string());
  // A failed item has just index, filename, success and error; the null envelope fields of a
  // successful item are not added.
  EXPECT_EQ(items[1].size(), 4U);
  const Json& item = items[2];
  EXPECT_EQ(item.at("success"), true);
  EXPECT_TRUE(item.at("error").is_null());  // nulls kept
  // ordered_json keeps the written order, so the first four keys can be compared by position:
  // index and filename go ahead of the envelope.
  EXPECT_EQ(std::vector<std::string>({item.begin().key(), std::next(item.begin()).key(),
                                      std::next(item.begin(), 2).key(), std::next(item.begin(), 3).key()}),
            std::vector<std::string>({"index", "filename", "success", "detection_id"}));
  const Json& plate = item.at("results")[0];
  EXPECT_EQ(plate.at("plate_text"), "RH983QD");
  // Batch plates keep all 18 keys with their nulls, while single-image routes reduce the same
  // plate to 4.
  EXPECT_EQ(plate.size(), 18U);
  EXPECT_TRUE(plate.at("mmc_make").is_null());
  // The failed image is counted even though the batch as a whole answers 200.
  EXPECT_EQ(errors(), before + 1);
  // Only the pipeline's own lines: one per recognised image, none for the failed one.
  const std::vector<std::string> lines = log_.lines();
  for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(lines_before); line != lines.end(); ++line) {
    EXPECT_FALSE(line->starts_with("error:")) << *line;
  }
}

TEST_F(RecognitionRoutes, BatchesAreBoundedAndFailEveryImageWithoutModels) {
  const std::string tiny = (files_.path() / "tiny.jpg").string();
  // One byte is enough: the limit is about the number of images, and the request is refused before
  // their content matters.
  testing::write_file(tiny, "x");
  std::vector<std::string> args;
  // 65 is one more than the limit of 64, the smallest batch that must be refused.
  for (int i = 0; i < 65; ++i) args.insert(args.end(), {"-F", "images=@" + tiny});
  args.push_back(url("/api/anpr/batch"));
  const std::int64_t before = errors();
  EXPECT_EQ(json_of(run_curl(args), 413).at("detail"), "Too many images: at most 64 per batch");
  // The whole batch is refused as an HTTP error, so not one of its 65 images counts.
  EXPECT_EQ(errors(), before);

  // Taken out only now, after the size check above has run with the models in place.
  const ModelsRemoved removed;
  const Json answer = json_of(run_curl({"-F", "images=@" + kScene.string(), "-F", "images=@" + tiny,
                                        url("/api/anpr/batch")}));
  EXPECT_EQ(answer.at("total_plates"), 0);
  // Both images get the same text, including the one that is no picture, so missing models are
  // reported ahead of a decoding failure.
  for (const auto& item : answer.at("results")) EXPECT_EQ(item.at("error"), "Models not loaded.");
  // Here missing models count once per image, while a single-image route answers 503 and counts
  // nothing.
  EXPECT_EQ(errors(), before + 2);
  // Without any "images" part the answer is 422, and "detail" is a list of problems instead of a
  // text.
  EXPECT_EQ(json_of(run_curl({"-F", "region=eup", url("/api/anpr/batch")}), 422).at("detail")[0].at("type"),
            "missing");
}

}  // namespace
}  // namespace tavrin::server
