// The pieces under the entry points: the address check, the local file check, the
// exclusive temporary file, a file-level transfer failure and the progress line.
#include "provisioning/model_fetch.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "provisioning/model_error.hpp"
#include "provisioning/model_store.hpp"
#include "provisioning/progress_bar.hpp"
#include "provisioning_test_fixture.hpp"
#include "test_model_store.hpp"

namespace tavrin::provisioning::detail {
namespace {

using testing::ProvisioningTest;
using testing::ScopedEnv;
using testing::TestModelStore;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Exercises the parts beneath the entry points one by one: fetching a single model, comparing a
// local file with its catalogue entry, locating the shipped folder and drawing the progress line.
// The fetch tests turn JSON into a catalogue entry, form an address for it and read the outcome
// through fetch_error(), then look at what is left on disk. The address must agree with both the
// entry and TAVRIN_ANPR_MODEL_STORE, so that variable is set before each fetch. The progress cases
// write to a temporary stream and compare it byte for byte.
const std::string kName = "tavrin_anpr_d_v17_320p_fp32.dat";

// Goes through the real JSON conversion, so the tests use entries read the same way as those of a
// catalogue.
ModelCatalogEntry entry_of(const nlohmann::json& json) { return catalog_entry_from_json(json); }

std::string fetch_error(const std::string& name, const ModelCatalogEntry& entry,
                        const std::optional<std::string>& url) {
  // An empty result means success. Only the internal error kind is caught, since these calls sit
  // below the place where it becomes a ValueError.
  try {
    v17_fetch_model(name, entry, url);
  } catch (const V17ModelError& error) {
    return error.what();
  }
  return "";
}

class ModelFetch : public ProvisioningTest {};

TEST_F(ModelFetch, UnusableAddressesAreRefusedBeforeAnythingIsCreated) {
  // Generation 3 makes g3/ the expected folder, which is why the g1/ address below is refused.
  const auto entry = entry_of(entry_for("bytes", 3));
  const std::string base = "https://127.0.0.1:9/data/v17/";
  const std::string message = "No usable download address was received for " + kName + ".";
  const ScopedEnv store("TAVRIN_ANPR_MODEL_STORE", base.c_str());
  // The accepted form would be base + "g3/" + kName + "?" and a query; each address here departs
  // from it in one respect.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, message},
      {base + "g3/" + kName, message},                               // no "?"
      {base + "g3/" + kName + "x?a", message},                       // another name
      {base + "g1/" + kName + "?a", message},                        // another store folder
      {"https://127.0.0.2:9/data/v17/g3/" + kName + "?a", message},  // another base
      {"http://127.0.0.1:9/data/v17/g3/" + kName + "?a", message},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url.value_or("<none>"));
    EXPECT_EQ(fetch_error(kName, entry, url), expected);
  }
  // Without a usable store setting the message says how to set it, and why one was ignored.
  const std::string set_it =
      " Set TAVRIN_ANPR_MODEL_STORE to the HTTPS address of the model store.";
  // An unset variable gets only the advice to set it; a rejected value is quoted first. Its
  // newline appears as \x0a, which keeps the message on one line.
  for (const auto& [store_setting, ignored] :
       std::vector<std::pair<const char*, std::string>>{
           {nullptr, ""},
           {"http://127.0.0.1:9/",
            " TAVRIN_ANPR_MODEL_STORE was ignored: 'http://127.0.0.1:9/' is not an https:// "
            "address."},
           {"models.example/v17\n",
            " TAVRIN_ANPR_MODEL_STORE was ignored: 'models.example/v17\\x0a' is not an https:// "
            "address."}}) {
    const ScopedEnv no_store("TAVRIN_ANPR_MODEL_STORE", store_setting);
    // This address would fit the earlier base, so the store setting alone decides the refusal.
    EXPECT_EQ(fetch_error(kName, entry, base + "g3/" + kName + "?a"), message + ignored + set_it);
  }
  EXPECT_FALSE(std::filesystem::exists(home_));
}

TEST_F(ModelFetch, UnreachableServerLeavesNothing) {
  const std::string base =
      "https://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/data/v17/";
  const ScopedEnv store("TAVRIN_ANPR_MODEL_STORE", base.c_str());
  const auto entry = entry_of(entry_for("bytes"));
  CaptureStdout();
  // The address is built for this very base and entry and so passes the address check; the failure
  // comes from the connection, hence the other message.
  EXPECT_EQ(fetch_error(kName, entry, v17_download_address(base, kName, entry)),
            "Could not download " + kName + ". Check the internet connection and run again.");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(store_listing(), std::vector<std::string>{});
}

TEST_F(ModelFetch, LocalFileMustMatchLengthAndExactDigest) {
  const std::string bytes = model_bytes(3000, 1);
  const auto entry = entry_of(entry_for(bytes));
  const auto path = store_path(kName);
  EXPECT_FALSE(v17_model_matches(path, entry));  // missing
  write_file(path, bytes);
  EXPECT_TRUE(v17_model_matches(path, entry));

  auto upper = entry;
  // The same digest in capitals must not match: the comparison is of exact text, not of the
  // hexadecimal value.
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
  EXPECT_FALSE(v17_model_matches(path, upper));

  std::string altered = bytes;
  altered[10] ^= 0x01;
  write_file(path, altered);
  EXPECT_FALSE(v17_model_matches(path, entry));
  // Begins with the right 3000 bytes and has one more, so a check of the expected length's worth
  // of data would not be enough.
  write_file(path, bytes + "x");
  EXPECT_FALSE(v17_model_matches(path, entry));

  // The file has to go first, as a folder cannot be created over it.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_FALSE(v17_model_matches(path, entry));  // a folder is no model file
}

TEST_F(ModelFetch, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  TestModelStore server(root_);
  const std::string base = server.base();
  const ScopedEnv store("TAVRIN_ANPR_MODEL_STORE", base.c_str());
  const ScopedEnv ca("TAVRIN_ANPR_CA_BUNDLE", server.ca_bundle().c_str());
  const std::string bytes = model_bytes(4000, 2);
  const auto entry = entry_of(entry_for(bytes));
  server.serve("g1/" + kName, bytes);

  const auto victim = root_ / "victim.txt";
  write_file(victim, "keep me");
  // The store folder does not exist yet, and a link cannot be created without its parent.
  std::filesystem::create_directories(store_path(kName).parent_path());
  // The temporary name can be worked out in advance, so something may already be there. Opening it
  // for writing in the ordinary way would follow the link and overwrite victim.txt.
  std::filesystem::create_symlink(victim, v17_temporary_path(kName));

  CaptureStdout();
  EXPECT_EQ(fetch_error(kName, entry, v17_download_address(base, kName, entry)), "");
  (void)GetCapturedStdout();
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(store_path(kName)), bytes);
  // The link is gone as well: the model is the one entry left in the folder.
  EXPECT_EQ(store_listing(), std::vector<std::string>{kName});
}

TEST(ShippedModels, DefaultFolderIsShareBesideTheProgramFolder) {
  const ScopedEnv unset("TAVRIN_ANPR_SHIPPED_MODELS", nullptr);
  // On Linux /proc/self/exe links to the running program, here the test itself. A program in
  // /opt/x/bin would give /opt/x/share/tavrin-anpr/models.
  const auto program_dir = std::filesystem::canonical("/proc/self/exe").parent_path();
  EXPECT_EQ(shipped_models_dir(), program_dir.parent_path() / "share" / "tavrin-anpr" / "models");
}

TEST(ShippedModels, ModelsCarriedBesideTheCodeComeFirst) {
  // The Python package's layout (tavrin_anpr/_native.so, tavrin_anpr/models/) against a
  // program's (bin/tv-anpr, share/tavrin-anpr/models/); a models folder without its
  // catalogue is not taken for shipped models.
  const testing::TempDir temp("shipped-beside");
  const auto package = temp.path() / "site" / "tavrin_anpr";
  const auto shared = temp.path() / "site" / "share" / "tavrin-anpr" / "models";
  std::filesystem::create_directories(package / "models");
  // The shared folder is never created in this test, so it is returned as the fallback whether or
  // not it exists.
  EXPECT_EQ(shipped_models_dir_beside(package), shared);
  // An empty catalogue is enough: its presence decides, not what it lists.
  testing::write_file(package / "models" / "catalog.json", "{}");
  EXPECT_EQ(shipped_models_dir_beside(package), package / "models");
}

TEST(ProgressBar, WritesOneRewrittenLine) {
  struct Case {
    // Zero or a negative value means the size is unknown, and the line then shows no total and no
    // percentage.
    std::int64_t total;
    // Increments, not running totals: 1 MiB followed by 2 MiB shows 3.0 MB.
    std::vector<std::int64_t> updates;
    std::string expected;
  };
  const std::int64_t mib = 1048576;
  // Percentages are cut, not rounded: 2 of 3 bytes is 66.7% and shows as 66%. A quarter MiB is
  // exactly 0.25, a tie that shows as 0.2.
  const std::vector<Case> cases = {
      {45 * mib, {10 * mib}, "\rtavrin_anpr_d_v17_640p_fp32.dat: 10.0/45.0 MB (22%)\n"},
      {0,
       {mib, 2 * mib},
       "\rtavrin_anpr_d_v17_640p_fp32.dat: 1.0 MB"
       "\rtavrin_anpr_d_v17_640p_fp32.dat: 3.0 MB\n"},
      {-1, {mib / 4}, "\rtavrin_anpr_d_v17_640p_fp32.dat: 0.2 MB\n"},
      {3,
       {1, 1},
       "\rtavrin_anpr_d_v17_640p_fp32.dat: 0.0/0.0 MB (33%)"
       "\rtavrin_anpr_d_v17_640p_fp32.dat: 0.0/0.0 MB (66%)\n"},
      {mib, {}, "\n"},  // close also ends a line that never started
  };
  for (const auto& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressBar bar(c.total, "tavrin_anpr_d_v17_640p_fp32.dat", out);
    for (const auto n : c.updates) bar.update(n);
    // Needed before the stream is read, as it writes the final newline; the bar object itself is
    // destroyed only after the stream has been closed.
    bar.close();
    // A stream used for both writing and reading needs a reposition in between; this also flushes
    // what the bar wrote.
    std::rewind(out);
    std::string written;
    // Kept as int so that EOF stays distinct from every byte value.
    for (int ch = std::fgetc(out); ch != EOF; ch = std::fgetc(out))
      written += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(written, c.expected);
  }
}

}  // namespace
}  // namespace tavrin::provisioning::detail
