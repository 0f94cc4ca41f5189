// The entry points against a real HTTPS model store on 127.0.0.1: the progress line, the
// checks of length and digest, every failure message, the pinned digests, and that a
// failure leaves no partial file while a second call transfers nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.hpp"
#include "provisioning/model_download.hpp"
#include "provisioning_test_fixture.hpp"
#include "test_model_store.hpp"

namespace tavrin {
namespace {

using testing::ProvisioningTest;
using testing::ScopedEnv;
using testing::TestModelStore;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Runs the detector and reader entry points end to end against a local TLS server and judges them
// by their message or return value, the text they print, the server's request log and the files
// left in the store folder. The fixture points the environment at the server; a test then
// publishes bytes with a matching catalogue, may swap in a faulty handler, catalogue or
// environment value, and calls the entry point. Publishing has to come first, because the
// catalogue is fetched during the call. In some tests a second call builds on the store folder and
// request log left by the first.
constexpr std::size_t kMiB = 1048576;
// Has to stay the file name that the choice "640p_fp32" in run_detector() resolves to.
const std::string kDetector = "tavrin_anpr_d_v17_640p_fp32.dat";

class HttpsDownload : public ProvisioningTest {
 protected:
  HttpsDownload()
      : store_(root_),
        base_(store_.base()),
        store_env_("TAVRIN_ANPR_MODEL_STORE", base_.c_str()),
        ca_env_("TAVRIN_ANPR_CA_BUNDLE", store_.ca_bundle().c_str()) {}

  // Lists `files` (name -> bytes) in the store's catalogue and serves each under g1/.
  void publish(const std::map<std::string, std::string>& files) {
    // Built afresh on each call, so a second publish() replaces the whole catalogue and drops
    // names listed before.
    nlohmann::json catalog = nlohmann::json::object();
    for (const auto& [name, bytes] : files) {
      // No generation is passed, and the file is served under g1/; the two must agree, since the
      // download address is built from the entry's generation.
      catalog[name] = entry_for(bytes);
      store_.serve("g1/" + name, bytes);
    }
    store_.serve("catalog.json", catalog.dump());
  }

  // Runs the detector entry point; returns its ValueError message ("" on success) and
  // what it printed.
  std::pair<std::string, std::string> run_detector() {
    // Only ValueError is turned into a message here; another exception type leaves this function
    // and fails the test.
    CaptureStdout();
    std::string message;
    try {
      (void)download_anpr_detector_v17_model("640p_fp32");
    } catch (const ValueError& error) {
      message = error.what();
    }
    // Ends the capture begun above. GoogleTest allows one stdout capture at a time, so this has to
    // happen before the next run_detector() call.
    return {message, GetCapturedStdout()};
  }

  // Declared ahead of the ScopedEnv members because members are initialised in declaration order:
  // the server must exist before its address and CA path can be read. Destruction runs in reverse,
  // so the environment objects go before the server does.
  TestModelStore store_;
  // Kept as a member so that the pointer handed to store_env_ stays valid for as long as that
  // object lives.
  std::string base_;

 private:
  ScopedEnv store_env_;
  ScopedEnv ca_env_;
};

TEST_F(HttpsDownload, FirstCallShowsProgressSecondCallMakesNoRequest) {
  // 5 * kMiB / 2 is 2621440 bytes, or 2.5 MB: two full steps of 1 MiB and a half one, hence 40%,
  // 80% and 100% below.
  const std::string model = model_bytes(5 * kMiB / 2, 7);
  publish({{kDetector, model}});

  const auto [message, printed] = run_detector();
  EXPECT_EQ(message, "");
  EXPECT_EQ(printed,
            "\rtavrin_anpr_d_v17_640p_fp32.dat: 1.0/2.5 MB (40%)"
            "\rtavrin_anpr_d_v17_640p_fp32.dat: 2.0/2.5 MB (80%)"
            "\rtavrin_anpr_d_v17_640p_fp32.dat: 2.5/2.5 MB (100%)\n");
  EXPECT_EQ(read_file(store_path(kDetector)), model);
  EXPECT_EQ(store_.requests(), (std::vector<std::string>{"catalog.json", "g1/" + kDetector}));

  const auto [message_again, printed_again] = run_detector();
  EXPECT_EQ(message_again, "");
  EXPECT_EQ(printed_again, "");
  // Still the two requests of the first call: the second one does not even ask for the catalogue.
  EXPECT_EQ(store_.requests().size(), 2u);
  EXPECT_EQ(store_listing(), std::vector<std::string>{kDetector});
}

TEST_F(HttpsDownload, ShippedCopyIsPreferredToTheStore) {
  const std::string model = model_bytes(3 * kMiB / 2, 6);
  ship({{kDetector, model}});
  // Both sources hold the same bytes, so the file's content cannot tell which was used; the empty
  // request log does.
  publish({{kDetector, model}});
  EXPECT_EQ(run_detector(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(read_file(store_path(kDetector)), model);
  EXPECT_EQ(store_.requests(), std::vector<std::string>{});
}

TEST_F(HttpsDownload, FailuresLeaveNoPartialFile) {
  const std::string model = model_bytes(5 * kMiB / 2, 3);
  std::string altered = model;
  // Flips one bit at offset 2097157. The length stays right, so the transfer runs to 100% and only
  // the digest can reveal the change.
  altered[2 * kMiB + 5] ^= 0x40;
  const std::string label = "\r" + kDetector + ": ";
  const std::string could_not =
      "Could not download " + kDetector + ". Check the internet connection and run again.";
  const std::string incomplete =
      "The download of " + kDetector + " was incomplete or altered. Run again.";

  // The handlers refer to model, altered and the fixture by reference, so they may be called only
  // while this test body is running.
  struct Case {
    const char* what;
    TestModelStore::Handler handler;
    std::string message;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"short body",
       [&](const httplib::Request&, httplib::Response& r) {
         // Sends 1.5 MiB with a Content-Length that matches it, so the HTTP exchange itself is
         // complete; the shortage shows only against the catalogue's 2.5 MiB.
         r.set_content(model.substr(0, 3 * kMiB / 2), "application/octet-stream");
       },
       incomplete, label + "1.0/2.5 MB (40%)" + label + "1.5/2.5 MB (60%)\n"},
      {"connection closed before the announced length",
       [&](const httplib::Request&, httplib::Response& r) {
         // Announces the full 2621440 bytes, but returning false after 1.5 MiB makes httplib drop
         // the connection. The user is to see the same message as for a short body, not the one
         // about the internet connection.
         r.set_content_provider(model.size(), "application/octet-stream",
                                [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                  sink.write(model.data(), 3 * kMiB / 2);
                                  return false;
                                });
       },
       incomplete, label + "1.0/2.5 MB (40%)" + label + "1.5/2.5 MB (60%)\n"},
      {"long body",
       [&](const httplib::Request&, httplib::Response& r) {
         // 3.5 MiB arrive where 2.5 are listed. The expected output ends at 80%: the next full
         // step would reach 3.0 MB, past the listed size, and is not shown.
         r.set_content(model + model_bytes(kMiB, 9), "application/octet-stream");
       },
       incomplete, label + "1.0/2.5 MB (40%)" + label + "2.0/2.5 MB (80%)\n"},
      {"altered body",
       [&](const httplib::Request&, httplib::Response& r) {
         r.set_content(altered, "application/octet-stream");
       },
       incomplete,
       label + "1.0/2.5 MB (40%)" + label + "2.0/2.5 MB (80%)" + label + "2.5/2.5 MB (100%)\n"},
      {"HTTP error status", [](const httplib::Request&, httplib::Response& r) { r.status = 404; },
       could_not, ""},
      {"redirect to plain HTTP",
       [&](const httplib::Request& request, httplib::Response& r) {
         // Host, port and path stay the same, so the scheme is all that differs from the address
         // first requested.
         r.set_redirect("http://127.0.0.1:" + std::to_string(store_.port()) + request.path);
       },
       could_not, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the store so that no case can be satisfied by a file from the one before.
    std::filesystem::remove_all(home_);
    publish({{kDetector, model}});
    // Has to follow publish(), which serves the good model under this same name; the later call
    // replaces it.
    store_.serve("g1/" + kDetector, c.handler);
    const auto [message, printed] = run_detector();
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(store_listing(), std::vector<std::string>{});
  }
}

TEST_F(HttpsDownload, StoreFailuresNameTheFile) {
  const std::string model = model_bytes(1000, 4);
  const std::string could_not =
      "Could not download " + kDetector + ". Check the internet connection and run again.";
  publish({{kDetector, model}});

  {
    SCOPED_TRACE("server unreachable");
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/data/v17/";
    // Hides the fixture's value for this block only; the later blocks need the real server address
    // back.
    const ScopedEnv unreachable("TAVRIN_ANPR_MODEL_STORE", closed.c_str());
    EXPECT_EQ(run_detector(), std::make_pair(could_not, std::string()));
  }
  {
    // A refused certificate says why, and what is wrong with the CA file if one is named.
    const std::string untrusted = "Could not download " + kDetector +
                                  ": the certificate of 127.0.0.1 is not trusted (unable to get "
                                  "local issuer certificate); ";
    const std::string missing = (root_ / "missing.pem").string();
    const std::string garbled = (root_ / "garbled.pem").string();
    const std::string other_ca = (root_ / "other-ca.pem").string();
    // Exists but holds no PEM block, whereas missing.pem is deliberately never created.
    write_file(garbled, "not a certificate\n");
    // A well-formed CA from a newly made set, not the one that signed the server's certificate.
    testing::make_test_certificates().write_ca_pem(other_ca);
    // The pointers refer to the three strings above, which must outlive this list. nullptr stands
    // for the variable not being set.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, untrusted +
                      "set TAVRIN_ANPR_CA_BUNDLE to the PEM file of the authority that issued it."},
        {missing.c_str(),
         untrusted + "the CA file named by TAVRIN_ANPR_CA_BUNDLE is missing: " + missing + "."},
        {garbled.c_str(), untrusted +
                              "the CA file named by TAVRIN_ANPR_CA_BUNDLE holds no certificate "
                              "that can be read: " +
                              garbled + "."},
        {other_ca.c_str(), untrusted +
                               "the CA file named by TAVRIN_ANPR_CA_BUNDLE does not vouch for it: " +
                               other_ca + "."},
    };
    for (const auto& [bundle, message] : cases) {
      SCOPED_TRACE(bundle != nullptr ? bundle : "no CA file");
      const ScopedEnv ca_file("TAVRIN_ANPR_CA_BUNDLE", bundle);
      EXPECT_EQ(run_detector(), std::make_pair(message, std::string()));
    }
  }
  {
    SCOPED_TRACE("host name not in the certificate");  // the certificate names 127.0.0.1 only
    // Reaches the same server with the fixture's CA file in force, so the chain verifies and the
    // name check alone can fail.
    const std::string by_name = "https://localhost:" + std::to_string(store_.port()) + "/data/v17/";
    const ScopedEnv other_name("TAVRIN_ANPR_MODEL_STORE", by_name.c_str());
    EXPECT_EQ(run_detector(),
              std::make_pair("Could not download " + kDetector +
                                 ": the certificate of localhost is made for another host name "
                                 "(host name mismatch); check the address.",
                             std::string()));
  }
  {
    SCOPED_TRACE("catalogue is not JSON");
    store_.serve("catalog.json", "<html>");
    EXPECT_EQ(run_detector().first, "The model catalogue of the model store could not be read.");
  }
  {
    SCOPED_TRACE("catalogue lacks the file");
    // Valid JSON this time, so parsing succeeds and the lookup of the name is what fails.
    store_.serve("catalog.json", "{}");
    EXPECT_EQ(run_detector().first, "The model store does not offer " + kDetector + ".");
  }
  EXPECT_EQ(store_listing(), std::vector<std::string>{});
}

TEST_F(HttpsDownload, StoreDigestMustMatchThePinnedOne) {
  const std::string shipped = model_bytes(1000, 1);
  const std::string other = model_bytes(1000, 2);
  ship({{kDetector, shipped}});
  // Written after ship(), so the shipped catalogue keeps the digest of the original bytes. Both
  // contents are 1000 bytes long, which leaves the digest as the only difference.
  write_file(shipped_ / kDetector, other);  // the shipped copy itself is damaged
  publish({{kDetector, other}});            // and the store offers other bytes

  const auto [message, printed] = run_detector();
  EXPECT_EQ(message, "The model store lists " + kDetector +
                         " with another size or SHA-256 digest than this installation expects; "
                         "it was refused. Check TAVRIN_ANPR_MODEL_STORE.");
  EXPECT_EQ(printed, "");
  // The refusal comes from comparing catalogue entries, before any model bytes are requested.
  EXPECT_EQ(store_.requests(), std::vector<std::string>{"catalog.json"});
  EXPECT_EQ(store_listing(), std::vector<std::string>{});

  publish({{kDetector, shipped}});  // the genuine file: downloaded in place of the damaged copy
  EXPECT_EQ(run_detector().first, "");
  EXPECT_EQ(read_file(store_path(kDetector)), shipped);
}

TEST_F(HttpsDownload, RedirectToHttpsWithCapitalSchemeIsFollowed) {
  const std::string model = model_bytes(3000, 5);
  publish({{kDetector, model}});
  store_.serve("g1/" + kDetector, [&](const httplib::Request&, httplib::Response& r) {
    // URL schemes are case-insensitive, so this must count as HTTPS. The target path does not
    // carry the model's name either; the bytes are what has to match.
    r.set_redirect("HTTPS://127.0.0.1:" + std::to_string(store_.port()) + "/data/v17/mirror");
  });
  store_.serve("mirror", model);
  EXPECT_EQ(run_detector().first, "");
  EXPECT_EQ(read_file(store_path(kDetector)), model);
}

TEST_F(HttpsDownload, ReaderFetchesOnlyTheMissingConfiguration) {
  const std::string reader = model_bytes(2000, 1);
  const std::string config = R"({"fixture": "configuration"})";
  publish({{"tavrin_anpr_r_v17_fp32.dat", reader}, {"tavrin_anpr_r_v17_fp32_config.dat", config}});
  // Puts the matching model file in place beforehand, leaving the configuration as the one file to
  // fetch.
  write_file(store_path("tavrin_anpr_r_v17_fp32.dat"), reader);

  CaptureStdout();
  const auto paths = download_anpr_ocr_v17_model("fp32");
  const auto printed = GetCapturedStdout();
  EXPECT_EQ(paths,
            (std::vector<std::string>{store_path("tavrin_anpr_r_v17_fp32.dat").string(),
                                      store_path("tavrin_anpr_r_v17_fp32_config.dat").string()}));
  // The configuration is 28 bytes, which rounds to 0.0 MB for both figures while the share is
  // still 100%.
  EXPECT_EQ(printed, "\rtavrin_anpr_r_v17_fp32_config.dat: 0.0/0.0 MB (100%)\n");
  EXPECT_EQ(store_.requests(),
            (std::vector<std::string>{"catalog.json", "g1/tavrin_anpr_r_v17_fp32_config.dat"}));
  EXPECT_EQ(read_file(paths[1]), config);
}

TEST_F(HttpsDownload, ThreadsAskingForOneModelFetchItOnce) {
  const std::string model = model_bytes(3 * kMiB, 8);
  publish({{kDetector, model}});
  // Capturing redirects stdout for the whole process, so it starts before the threads do and ends
  // after they are joined.
  CaptureStdout();
  // Sized up front: each thread writes to its own element by reference, and growing the vector
  // would invalidate those references.
  std::vector<std::string> paths(4);
  std::atomic<int> failures = 0;
  {
    // The jthread destructors join at the end of this block, so paths and failures are read only
    // after all four threads are done.
    std::vector<std::jthread> threads;
    for (auto& path : paths) {
      threads.emplace_back([&path, &failures] {
        // An exception leaving a thread function would call std::terminate, so failures are
        // counted and checked afterwards.
        try {
          path = download_anpr_detector_v17_model("640p_fp32");
        } catch (const std::exception&) {
          ++failures;
        }
      });
    }
  }
  (void)GetCapturedStdout();
  EXPECT_EQ(failures, 0);
  for (const auto& path : paths) EXPECT_EQ(path, store_path(kDetector).string());
  const auto requests = store_.requests();
  // Counts requests for the model alone; how often the catalogue was fetched is left open.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "g1/" + kDetector), 1);
  EXPECT_EQ(store_listing(), std::vector<std::string>{kDetector});
  EXPECT_EQ(read_file(store_path(kDetector)), model);
}

}  // namespace
}  // namespace tavrin
