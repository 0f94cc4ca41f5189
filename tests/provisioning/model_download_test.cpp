// The public entry points without a network: model names, removed entry points, the
// offline path from the shipped copies, and the messages for the user.
#include "provisioning/model_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/errors.hpp"
#include "provisioning/model_error.hpp"
#include "provisioning_test_fixture.hpp"
#include "support/scoped_umask.hpp"

namespace tavrin {
namespace {

using provisioning::detail::V17_DETECTOR_MODELS;
using provisioning::detail::v17_model_choice;
using provisioning::detail::V17_OCR_MODELS;
using provisioning::detail::V17ModelError;
using testing::ProvisioningTest;
using testing::ScopedEnv;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Checks how a model name becomes a choice, then what the entry points do with the shipped folder
// and the local store when no download address is configured. The name test calls the internal
// function directly and sees V17ModelError; the others go through the public functions, where
// value_error_message() insists on a plain ValueError. Each of those tests first arranges the two
// folders, shipped_ for the catalogue and copies and home_ for the store, and then compares the
// exact message or the files that result.
const std::filesystem::path kShippedFixture =
    std::filesystem::path(TAVRIN_FIXTURE_DIR) / "provisioning" / "shipped";

// The message of the ValueError that `call` throws; fails the test when it throws no
// ValueError or one of the module's internal kind.
template <typename Call>
std::string value_error_message(Call&& call) {
  // V17ModelError is caught first so that it is reported as an escape even if a ValueError handler
  // would match it too.
  try {
    call();
  } catch (const V17ModelError& error) {
    // ADD_FAILURE records the failure without leaving the function, so the caller still gets the
    // text to compare and print.
    ADD_FAILURE() << "internal error kind escaped: " << error.what();
    return error.what();
  } catch (const ValueError& error) {
    return error.what();
  }
  // The empty string returned next also fails the caller's comparison with its expected message.
  ADD_FAILURE() << "no ValueError";
  return {};
}

TEST(ModelChoice, NormalisesOnePrefixAndSuffixCaseSensitively) {
  struct Case {
    std::optional<std::string> name;
    bool detector;
    std::string expected;  // the choice, or the error message
  };
  // One leading "v17_" and one trailing ".dat" are removed, then the rest must equal a listed
  // choice. "v17_v17_fp32" leaves "v17_fp32" and "int8.dat.dat" leaves "int8.dat", so both are
  // refused. The message quotes the name as given, not the shortened form, and shows an absent
  // name as None. The last case is a valid detector name looked up among the reader's choices.
  const std::vector<Case> cases = {
      {"640p_fp32", true, "640p_fp32"},
      {"v17_640p_fp32.dat", true, "640p_fp32"},
      {"320p_fp32.dat", true, "320p_fp32"},
      {"v17_int8", false, "int8"},
      {std::nullopt, true, "Unknown V17 model: None. Use one of: 320p_fp32, 640p_fp32"},
      {"", false, "Unknown V17 model: . Use one of: fp32, int8"},
      {"1280p_fp32", true, "Unknown V17 model: 1280p_fp32. Use one of: 320p_fp32, 640p_fp32"},
      {"V17_640p_fp32", true, "Unknown V17 model: V17_640p_fp32. Use one of: 320p_fp32, 640p_fp32"},
      {"640P_FP32", true, "Unknown V17 model: 640P_FP32. Use one of: 320p_fp32, 640p_fp32"},
      {"v17_v17_fp32", false, "Unknown V17 model: v17_v17_fp32. Use one of: fp32, int8"},
      {"int8.dat.dat", false, "Unknown V17 model: int8.dat.dat. Use one of: fp32, int8"},
      {"640p_fp32", false, "Unknown V17 model: 640p_fp32. Use one of: fp32, int8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    std::string got;
    // Called below the entry points, so the internal error kind is what arrives here; the choice
    // and the message share one variable because each case yields one or the other.
    try {
      got = v17_model_choice(
          c.name, c.detector ? std::span(V17_DETECTOR_MODELS) : std::span(V17_OCR_MODELS));
    } catch (const V17ModelError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Adds nothing to ProvisioningTest; it gives these tests a suite name of their own.
class EntryPoints : public ProvisioningTest {};

TEST_F(EntryPoints, UnknownNamesRaiseValueErrorAndTouchNothing) {
  EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model(std::nullopt); }),
            "Unknown V17 model: None. Use one of: 320p_fp32, 640p_fp32");
  // A valid detector choice, refused because each entry point has its own list.
  EXPECT_EQ(value_error_message([] { (void)download_anpr_ocr_v17_model("640p_fp32"); }),
            "Unknown V17 model: 640p_fp32. Use one of: fp32, int8");
  // The name is checked before any store folder is made.
  EXPECT_FALSE(std::filesystem::exists(home_));
}

TEST_F(EntryPoints, RemovedEntryPointsAlwaysRaise) {
  const std::string expected =
      "Release 4.0 of tavrin_anpr removed the v14, v15 and v16 models. Use the v17 models "
      "(download_anpr_detector_v17_model, download_anpr_ocr_v17_model) instead, or keep a 3.x "
      "release of tavrin_anpr.";
  // The argument lists differ on purpose, from none to a mix of string, number, bool and nullptr:
  // old calls must still compile and reach the message whatever they passed.
  const std::vector<std::function<void()>> calls = {
      [] { download_anpr_detector_model(); },
      [] { download_anpr_ocr_model("eu"); },
      [] { download_anpr_detector_v14_model("640p", 3); },
      [] { download_anpr_ocr_v14_model(); },
      [] { download_anpr_ocr_v15_model(std::string("x"), 1.5, true); },
      [] { download_anpr_detector_v16_model(nullptr); },
      [] { download_anpr_ocr_v16_model(); },
  };
  for (const auto& call : calls) EXPECT_EQ(value_error_message(call), expected);
}

TEST_F(EntryPoints, ShippedCopiesAreInstalledQuietlyWithoutNetwork) {
  // Uses the fixture folder from the source tree in place of the one that ship() fills.
  const ScopedEnv shipped("TAVRIN_ANPR_SHIPPED_MODELS", kShippedFixture.c_str());
  // With a umask of 0 no permission bits are masked, so the 0700 checked at the end can come only
  // from the mode the code itself sets.
  const testing::ScopedUmask open(0);
  CaptureStdout();
  // The full form with prefix and suffix is accepted here as well, not just the bare choice.
  const auto detector = download_anpr_detector_v17_model("v17_320p_fp32.dat");
  const auto reader = download_anpr_ocr_v17_model("int8");
  // Finds both files already installed and has to return the same paths, again without printing.
  const auto reader_again = download_anpr_ocr_v17_model("int8");
  EXPECT_EQ(GetCapturedStdout(), "");

  EXPECT_EQ(detector, store_path("tavrin_anpr_d_v17_320p_fp32.dat").string());
  // ASSERT rather than EXPECT, because the lines below index both elements.
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_EQ(reader[0], store_path("tavrin_anpr_r_v17_int8.dat").string());
  EXPECT_EQ(reader[1], store_path("tavrin_anpr_r_v17_int8_config.dat").string());
  EXPECT_EQ(reader_again, reader);
  for (const auto& path : {detector, reader[0], reader[1]}) {
    EXPECT_EQ(read_file(path), read_file(kShippedFixture / std::filesystem::path(path).filename()));
  }
  EXPECT_EQ(store_listing(), (std::vector<std::string>{"tavrin_anpr_d_v17_320p_fp32.dat",
                                                       "tavrin_anpr_r_v17_int8.dat",
                                                       "tavrin_anpr_r_v17_int8_config.dat"}));
  // The folders the store makes are its owner's alone, whatever the umask.
  for (const auto& folder : {home_, home_ / "models", home_ / "models" / "v17"}) {
    EXPECT_EQ(testing::mode_of(folder), 0700u) << folder;
  }
}

TEST_F(EntryPoints, AlteredStoreFileIsReplacedFromShippedCopy) {
  const std::string model = model_bytes(5000, 1);
  ship({{"tavrin_anpr_d_v17_640p_fp32.dat", model}});
  std::string altered = model;
  // Offset 4321 lies well inside the 5000 bytes.
  altered[4321] ^= 0x01;  // same length, one byte changed
  // A file is already in the store before the call, so its presence or length alone must not be
  // enough to accept it.
  write_file(store_path("tavrin_anpr_d_v17_640p_fp32.dat"), altered);

  EXPECT_EQ(download_anpr_detector_v17_model("640p_fp32"),
            store_path("tavrin_anpr_d_v17_640p_fp32.dat").string());
  EXPECT_EQ(read_file(store_path("tavrin_anpr_d_v17_640p_fp32.dat")), model);
}

TEST_F(EntryPoints, WithoutStoreAMissingFileAsksForTheStoreSetting) {
  // A shipped copy that does not match its catalogue entry is not used.
  ship({{"tavrin_anpr_d_v17_640p_fp32.dat", model_bytes(100, 1)}});
  // Replaces the copy after ship() has listed it: the length is still 100, the digest no longer
  // fits.
  write_file(shipped_ / "tavrin_anpr_d_v17_640p_fp32.dat", model_bytes(100, 2));
  const std::string message =
      "No usable download address was received for tavrin_anpr_d_v17_640p_fp32.dat. "
      "Set TAVRIN_ANPR_MODEL_STORE to the HTTPS address of the model store.";
  EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model("640p_fp32"); }),
            message);
  EXPECT_EQ(store_listing(), std::vector<std::string>{});

  // A missing catalogue gives the same advice as an unusable copy. It is not treated like a
  // malformed one, which ends in the generic message tested further down.
  std::filesystem::remove_all(shipped_);  // no catalogue at all
  EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model("640p_fp32"); }),
            message);
}

TEST_F(EntryPoints, SomethingElseWhereAModelFileBelongsIsNamed) {
  // A good shipped copy is at hand, so the errors below are due to what occupies the file's place,
  // not to a lack of bytes.
  ship({{"tavrin_anpr_d_v17_640p_fp32.dat", model_bytes(100, 1)}});
  const auto place = store_path("tavrin_anpr_d_v17_640p_fp32.dat");
  std::filesystem::create_directories(place);
  EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model("640p_fp32"); }),
            "The model store holds a folder where a model file belongs: " + place.string() +
                ". Remove it and run again.");
  // Removes the empty folder itself but leaves its parents, which mkfifo needs.
  std::filesystem::remove(place);
  // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file has to
  // be found out without such an open, or the call would hang.
  ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
  EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model("640p_fp32"); }),
            "The model store holds something that is no file where a model file belongs: " +
                place.string() + ". Remove it and run again.");
}

TEST_F(EntryPoints, OtherFailuresGiveTheGenericMessageOfEachEntryPoint) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  // Every case must break both entry points, since the loop calls both. In the first, the
  // detector's entry lacks "gen" and the reader's lacks "sha256".
  const std::vector<Case> cases = {
      {"catalogue entry lacks a key",
       [this] {
         write_file(shipped_ / "catalog.json",
                    R"({"tavrin_anpr_d_v17_640p_fp32.dat": {"size": 1, "sha256": "aa"},)"
                    R"( "tavrin_anpr_r_v17_fp32.dat": {"size": 1, "gen": 1}})");
       }},
      {"catalogue size is not an integer",
       [this] {
         // Two ways of being no integer: the string "1" for the detector and the floating-point
         // 1.0 for the reader, whose value is whole but whose JSON type is wrong.
         write_file(
             shipped_ / "catalog.json",
             R"({"tavrin_anpr_d_v17_640p_fp32.dat": {"size": "1", "sha256": "aa", "gen": 1},)"
             R"( "tavrin_anpr_r_v17_fp32.dat": {"size": 1.0, "sha256": "aa", "gen": 1}})");
       }},
      {"catalogue is not JSON", [this] { write_file(shipped_ / "catalog.json", "{not json"); }},
      {"store folder cannot be created",
       [this] {
         ship({{"tavrin_anpr_d_v17_640p_fp32.dat", "d"}, {"tavrin_anpr_r_v17_fp32.dat", "r"}});
         // A regular file where a folder is needed makes creating home_/models/v17 fail, although
         // the shipped catalogue is well formed.
         write_file(home_ / "models", "a file where the store folder belongs");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the files of the previous one; prepare() can write straight away
    // because write_file() creates missing parent folders.
    std::filesystem::remove_all(root_);
    c.prepare();
    // The two generic messages differ only in the bracketed tag, which shows the entry point that
    // failed.
    EXPECT_EQ(value_error_message([] { (void)download_anpr_detector_v17_model("640p_fp32"); }),
              "Download failed (dadmv17)");
    EXPECT_EQ(value_error_message([] { (void)download_anpr_ocr_v17_model("fp32"); }),
              "Download failed (daomv17)");
  }
}

}  // namespace
}  // namespace tavrin
