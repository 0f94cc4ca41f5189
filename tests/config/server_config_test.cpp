/*
 * Checks how a settings record is built and stored. Loading starts from the defaults, merges the
 * YAML file over them and applies the ANPR_* variables last; a file that cannot be used gives a
 * printed warning and the defaults, while a bad variable value throws. load_config_for_update
 * leaves the variables out and refuses a broken file, since its result is meant to be saved back.
 * The saving tests cover layout, the secret, modes, links, owners and failures midway.
 */
#include "config/server_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_umask.hpp"
#include "temp_home.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Works on the directories of TempHomeTest. load_config() without an argument reads
// settings_file(), so tests write there first and then load with or without the path.
class ServerConfigTest : public testing::TempHomeTest {
 protected:
  [[nodiscard]] fs::path settings_file() const { return config_dir() / "server_config.yaml"; }

  // load_config and what it printed.
  static std::pair<ServerConfig, std::string> load_capturing(const fs::path& path) {
    ::testing::internal::CaptureStdout();
    ServerConfig config;
    // The capture has to end on the error path as well: GoogleTest allows one stdout capture at a
    // time, and a later test's CaptureStdout would abort the program if this one were still open.
    try {
      config = load_config(path);
    } catch (...) {
      (void)::testing::internal::GetCapturedStdout();
      throw;
    }
    return {config, ::testing::internal::GetCapturedStdout()};
  }
};

TEST_F(ServerConfigTest, DefaultsInOrder) {
  // The database and log paths are derived from the configuration directory, so the expected text
  // is put together around it at run time.
  const std::string dir = config_dir().string();
  const ServerConfig expected = ServerConfig::parse(R"({
    "server": {"host": "127.0.0.1", "port": 8000, "cors_origins": [], "threads": 4},
    "models": {"detector_version": "v17", "detector_model": "640p_fp32", "ocr_version": "v17",
               "ocr_model": "fp32", "region": "univ", "backend": "cpu", "confidence": 0.25},
    "storage": {"save_images": true, "max_history": 1000, "max_logs": 500,
                "database": ")" + dir + R"(/server_history.db"},
    "health": {"enabled": true, "interval": 30, "max_failures": 3},
    "mmc": {"enabled": true, "backend": "cloud", "api_secret": "",
            "local": {"model_path": "", "mmproj_path": "", "server_url": "", "n_gpu_layers": 99,
                      "ctx": 4096, "mmc_expand": 12.0, "target_long": 1280, "hf_endpoint": "",
                      "allow_download": true}},
    "logging": {"level": "info", "file": ")" + dir + R"(/logs/server.log"}
  })");
  const ServerConfig defaults = get_default_config();
  EXPECT_EQ(defaults, expected);  // ordered: key order counts
  EXPECT_TRUE(defaults["models"]["confidence"].is_number_float());
  // nlohmann compares 12 and 12.0 as equal, so the comparison above would not notice a float that
  // had turned into an integer.
  EXPECT_TRUE(defaults["mmc"]["local"]["mmc_expand"].is_number_float());
  EXPECT_TRUE(defaults["server"]["port"].is_number_integer());
}

TEST_F(ServerConfigTest, NoFileGivesIndependentDefaults) {
  auto [first, printed] = load_capturing(settings_file());
  EXPECT_EQ(first, get_default_config());
  EXPECT_EQ(printed, "");
  // Changing one returned record must not reach the next load; a shared defaults object would give
  // 1 below instead of 8000.
  first["server"]["port"] = 1;
  EXPECT_EQ(load_config()["server"]["port"], 8000);
  EXPECT_FALSE(fs::exists(home_));  // loading creates nothing
}

TEST_F(ServerConfigTest, FileMergesIntoDefaults) {
  write(settings_file(),
        "server:\n"
        "  port: 9000\n"
        "  cors_origins:\n"
        "    - http://a.example\n"
        "    - http://b.example\n"
        "mmc:\n"
        "  local:\n"
        "    ctx: 8192\n"
        "    extra_key: kept\n"
        "cameras:\n"
        "  gate: rtsp://gate\n");
  const ServerConfig config = load_config();

  // Mappings merge key by key at every depth: ctx changes while its neighbours under mmc.local
  // keep their defaults. Keys and sections the defaults do not know are kept, not rejected.
  ServerConfig expected = get_default_config();
  expected["server"]["port"] = 9000;
  // A braced list of plain strings becomes a JSON array, while a list of pairs that start with a
  // string, as for cameras below, becomes an object.
  expected["server"]["cors_origins"] = {"http://a.example", "http://b.example"};
  expected["mmc"]["local"]["ctx"] = 8192;
  expected["mmc"]["local"]["extra_key"] = "kept";
  expected["cameras"] = {{"gate", "rtsp://gate"}};
  EXPECT_EQ(config, expected);
  EXPECT_EQ(config.back(), expected["cameras"]);  // the unknown section comes after logging
}

TEST_F(ServerConfigTest, ValuesKeepTheTypeTheFileGivesThem) {
  // Values are not converted to the type of the default they replace: the quoted port stays text,
  // the thread count stays 2.0 and 1e1 gives 10.0.
  write(settings_file(),
        "server:\n  port: '9000'\n  threads: 2.0\nstorage:\n  save_images: no\n"
        "health:\n  enabled: off\n  interval: 1e1\nmodels:\n");
  const ServerConfig config = load_config();
  EXPECT_EQ(config["server"]["port"], "9000");
  EXPECT_EQ(config["server"]["threads"], 2.0);
  EXPECT_EQ(config["storage"]["save_images"], false);
  EXPECT_EQ(config["health"]["enabled"], false);
  EXPECT_EQ(config["health"]["interval"], 10.0);
  // The null replaces the whole section, defaults included, rather than merging as an empty
  // mapping.
  EXPECT_EQ(config["models"], nullptr);  // a section with nothing under it
}

TEST_F(ServerConfigTest, EmptyDocumentsChangeNothing) {
  // Null, false, 0, an empty text and an empty list count as no settings and pass silently, though
  // they are not mappings. A list or text with content gets a warning, as the next test shows.
  for (const char* text : {"", "\n# nothing here\n", "null\n", "~\n", "false\n", "0\n", "''\n",
                           "[]\n", "{}\n", "---\n...\n"}) {
    write(settings_file(), text);
    const auto [config, printed] = load_capturing(settings_file());
    EXPECT_EQ(config, get_default_config()) << "document: " << text;
    EXPECT_EQ(printed, "") << "document: " << text;
  }
}

TEST_F(ServerConfigTest, BadFilesWarnAndFallBackToDefaultsWithOverrides) {
  // Set for the whole test, because the fallback must still apply the variables: a broken file
  // gives the defaults with port 7000, not 8000.
  const ScopedEnv port("ANPR_PORT", "7000");
  // In the alias case, a to e hold 10, 100, 1000, 10000 and 100000 zeros, so the whole document
  // passes the limit of 100000 values.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"server:\n  port: [9000\n", "line 3"},
      {"server:\n  host: a: b\n", "line 2"},
      {"- server\n- models\n", "not a mapping"},
      {"just text\n", "not a mapping"},
      {"server:\n  port: 9000\n---\nmodels: {}\n", "single document"},
      {"server: !!python/object:os.system x\n", "unsupported tag"},
      {"server:\n  host: \"\xff\xfe\"\n", "not UTF-8"},
      {"a: &a [0,0,0,0,0,0,0,0,0,0]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
       "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
       "e: [*d,*d,*d,*d,*d,*d,*d,*d,*d,*d]\n",
       "expand to more than 100000 values"},
  };
  ServerConfig expected = get_default_config();
  expected["server"]["port"] = 7000;
  for (const auto& [text, reason] : cases) {
    write(settings_file(), text);
    const auto [config, printed] = load_capturing(settings_file());
    EXPECT_EQ(config, expected) << text;
    const std::string prefix = "Warning: Could not load " + settings_file().string() + ": ";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the line begins with the prefix.
    EXPECT_EQ(printed.rfind(prefix, 0), 0u) << printed;
    EXPECT_NE(printed.find(reason), std::string::npos) << printed;
    EXPECT_EQ(printed.back(), '\n');
  }

  // Files no settings file could be: too large, or an endless device. A pipe nobody writes
  // to reads as empty at once.
  const std::string too_large = "the file holds more than 65536 bytes";
  // Apart from its 70000 blanks this is valid YAML, so only the size limit can refuse it.
  write(settings_file(), "server:\n  cors_origins: [" + std::string(70'000, ' ') + "]\n");
  EXPECT_NE(load_capturing(settings_file()).second.find(too_large), std::string::npos);
  fs::remove(settings_file());
  // The device never reports an end, so the reader has to stop by counting the bytes it has
  // received.
  fs::create_symlink("/dev/zero", settings_file());
  EXPECT_NE(load_capturing(settings_file()).second.find(too_large), std::string::npos);
  // Removes the link itself, not the device it points to.
  fs::remove(settings_file());
  // Opening a pipe for reading normally waits for a writer; a loader that did so would hang here.
  // The result counts as an empty document: no warning, and the override still applies.
  ASSERT_EQ(mkfifo(settings_file().c_str(), 0600), 0);
  EXPECT_EQ(load_capturing(settings_file()), std::make_pair(expected, std::string()));

  // A path that exists but cannot be read as a file.
  fs::remove(settings_file());
  // The path exists, so it is not treated as a missing file; the failed read has to show up as a
  // warning.
  fs::create_directory(settings_file());
  const auto [config, printed] = load_capturing(settings_file());
  EXPECT_EQ(config, expected);
  EXPECT_NE(printed.find("Is a directory"), std::string::npos) << printed;
}

// The record a command changes and saves back holds the file's settings over the defaults,
// never an ANPR_* value, and a file that does not load is refused rather than written over.
TEST_F(ServerConfigTest, RecordForUpdateLeavesOverridesOutAndRefusesBadFiles) {
  // Both values differ from the defaults (8000 and cloud), so an override that slipped into the
  // record would break the comparisons below.
  const ScopedEnv port("ANPR_PORT", "9999");
  const ScopedEnv backend("ANPR_MMC_BACKEND", "local");
  EXPECT_EQ(load_config_for_update(settings_file()), get_default_config());

  write(settings_file(), "server:\n  threads: 2\nextra:\n  kept: yes\n");
  ServerConfig expected = get_default_config();
  expected["server"]["threads"] = 2;
  expected["extra"] = {{"kept", true}};
  EXPECT_EQ(load_config_for_update(settings_file()), expected);

  write(settings_file(), "server:\n  port: [9000\n");
  // The same broken text only makes load_config warn. Here it must throw, since saving defaults in
  // its place would lose what the user wrote.
  try {
    (void)load_config_for_update(settings_file());
    ADD_FAILURE() << "a broken file loaded";
  } catch (const ValueError& error) {
    const std::string prefix = "Could not load " + settings_file().string() + ": ";
    EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
  }
}

TEST_F(ServerConfigTest, FailingExistenceTestIsPassedOn) {
  // A name of 300 characters exceeds the usual limit of 255, so the existence test itself fails
  // rather than answering no. That error reaches the caller and is not taken for a missing file.
  const fs::path too_long = root_ / std::string(300, 'n') / "server_config.yaml";
  EXPECT_THROW((void)load_config(too_long), OSError);
}

// One row sets one variable and names the section and key where its value must arrive.
struct OverrideCase {
  const char* variable;
  const char* value;
  const char* section;
  const char* key;
  // The stored value; none when load_config must fail with a ValueError.
  std::optional<ServerConfig> outcome;
};

TEST_F(ServerConfigTest, EnvironmentOverrides) {
  // The file sets a confidence of its own, so the rows for it show that a variable wins over the
  // file and not just over the default.
  write(settings_file(), "models:\n  confidence: 0.3\n");
  // Text values are stored exactly, blanks and the empty text included. Numbers may have blanks
  // around them and a sign, but the rest must be a whole number or a finite decimal, so "80.0" is
  // no port. For the switch, 1, True and YES turn it on, while "on" and " true" do not and give
  // false without an error.
  const std::vector<OverrideCase> cases = {
      {"ANPR_HOST", "0.0.0.0", "server", "host", "0.0.0.0"},
      {"ANPR_HOST", "", "server", "host", ""},
      {"ANPR_HOST", "\xff", "server", "host", std::nullopt},
      {"ANPR_PORT", "8080", "server", "port", 8080},
      {"ANPR_PORT", " -5 ", "server", "port", -5},
      {"ANPR_PORT", "+9", "server", "port", 9},
      {"ANPR_PORT", "", "server", "port", std::nullopt},
      {"ANPR_PORT", "eighty", "server", "port", std::nullopt},
      {"ANPR_PORT", "80.0", "server", "port", std::nullopt},
      {"ANPR_PORT", "1_000", "server", "port", std::nullopt},
      {"ANPR_PORT", "99999999999999999999", "server", "port", std::nullopt},
      {"ANPR_THREADS", "8", "server", "threads", 8},
      {"ANPR_THREADS", "many", "server", "threads", std::nullopt},
      {"ANPR_DETECTOR_VERSION", "v18", "models", "detector_version", "v18"},
      {"ANPR_DETECTOR", "320p_fp32", "models", "detector_model", "320p_fp32"},
      {"ANPR_OCR_VERSION", "v17", "models", "ocr_version", "v17"},
      {"ANPR_OCR", "int8", "models", "ocr_model", "int8"},
      {"ANPR_REGION", " kr ", "models", "region", " kr "},
      {"ANPR_BACKEND", "cuda", "models", "backend", "cuda"},
      {"ANPR_CONFIDENCE", "0.4", "models", "confidence", 0.4},
      {"ANPR_CONFIDENCE", " 1 ", "models", "confidence", 1.0},
      {"ANPR_CONFIDENCE", "5e-1", "models", "confidence", 0.5},
      {"ANPR_CONFIDENCE", ".5", "models", "confidence", 0.5},
      {"ANPR_CONFIDENCE", "", "models", "confidence", std::nullopt},
      {"ANPR_CONFIDENCE", "nan", "models", "confidence", std::nullopt},
      {"ANPR_CONFIDENCE", "0,4", "models", "confidence", std::nullopt},
      {"ANPR_MMC_ENABLED", "YES", "mmc", "enabled", true},
      {"ANPR_MMC_ENABLED", "True", "mmc", "enabled", true},
      {"ANPR_MMC_ENABLED", "1", "mmc", "enabled", true},
      {"ANPR_MMC_ENABLED", "0", "mmc", "enabled", false},
      {"ANPR_MMC_ENABLED", "false", "mmc", "enabled", false},
      {"ANPR_MMC_ENABLED", "on", "mmc", "enabled", false},
      {"ANPR_MMC_ENABLED", " true", "mmc", "enabled", false},
      {"ANPR_MMC_ENABLED", "", "mmc", "enabled", false},
      {"ANPR_MMC_BACKEND", "local", "mmc", "backend", "local"},
      {"ANPR_MMC_SECRET", "s3cret", "mmc", "api_secret", "s3cret"},
  };
  for (const OverrideCase& c : cases) {
    // Lives for one pass of the loop, so that no variable carries over into the next case.
    const ScopedEnv variable(c.variable, c.value);
    const std::string label = std::string(c.variable) + "='" + c.value + "'";
    if (const auto& expected = c.outcome) {
      const ServerConfig config = load_config();
      EXPECT_EQ(config[c.section][c.key], *expected) << label;
      // Needed besides the comparison of values, which takes 1 and 1.0 as equal: " 1 " for the
      // confidence must be stored as a float.
      EXPECT_EQ(config[c.section][c.key].type(), expected->type()) << label;
    } else {
      EXPECT_THROW((void)load_config(), ValueError) << label;
    }
  }
}

TEST_F(ServerConfigTest, OverrideOfASectionTheFileEmptiedIsATypeError) {
  write(settings_file(), "models:\n");
  // The null section alone is accepted; it fails only when a variable has to be stored in it.
  EXPECT_NO_THROW((void)load_config());
  const ScopedEnv detector("ANPR_DETECTOR", "320p_fp32");
  // Indexing a null by key normally makes nlohmann create an object without complaint, so a
  // section holding only the override would be the result if the loader did not check first.
  EXPECT_THROW((void)load_config(), TypeError);
}

TEST_F(ServerConfigTest, SaveRoundTripsInRecordOrder) {
  ServerConfig config = get_default_config();
  config["server"]["cors_origins"] = {"http://a.example"};
  config["server"]["host"] = "yes";  // a text that must not come back as a boolean
  config["cameras"] = {{"gate", {{"enabled", true}, {"fps", 12.5}}}};
  // Saving never writes the record's secret, so the record can come back equal only with an empty
  // one.
  config["mmc"]["api_secret"] = "";

  const fs::path path = save_config(config);
  EXPECT_EQ(path, settings_file());
  const std::string text = read(path);
  EXPECT_EQ(text.rfind("server:\n  host: \"yes\"\n  port: 8000\n", 0), 0u) << text;
  // The default sections come first and the added one last, as in the record; the final comparison
  // depends on this order too.
  EXPECT_LT(text.find("logging:"), text.find("cameras:"));
  EXPECT_EQ(load_config(), config);
}

TEST_F(ServerConfigTest, SaveNeverWritesTheRecordsSecret) {
  // Set before the load, so that the record about to be saved really carries the secret.
  const ScopedEnv secret("ANPR_MMC_SECRET", "from-environment");
  const ServerConfig config = load_config();
  ASSERT_EQ(config["mmc"]["api_secret"], "from-environment");

  save_config(config);  // no file before: the empty text
  EXPECT_EQ(read(settings_file()).find("from-environment"), std::string::npos);
  EXPECT_EQ(load_config(settings_file())["mmc"]["api_secret"], "from-environment");
  {
    // With the variable unset, the load shows what the file itself holds.
    const ScopedEnv unset("ANPR_MMC_SECRET", nullptr);
    EXPECT_EQ(load_config()["mmc"]["api_secret"], "");
  }

  // A secret written into the file by hand stays there.
  write(settings_file(), "mmc:\n  api_secret: by-hand\n");
  // The record still holds the environment's secret, so this save must take the value from the
  // existing file and not from the record.
  save_config(config);
  const std::string text = read(settings_file());
  EXPECT_EQ(text.find("from-environment"), std::string::npos);
  const ScopedEnv unset("ANPR_MMC_SECRET", nullptr);
  EXPECT_EQ(load_config()["mmc"]["api_secret"], "by-hand");

  // A record without the key gets none.
  ServerConfig without = get_default_config();
  // Without the key there is nothing to blank out or to look up in an old file, and the save must
  // not add an empty entry.
  without["mmc"].erase("api_secret");
  save_config(without, root_ / "other.yaml");
  EXPECT_EQ(read(root_ / "other.yaml").find("api_secret"), std::string::npos);
}

TEST_F(ServerConfigTest, SavedFilesAndTheirFoldersAreOwnerOnly) {
  {
    // With no umask in force, the strict modes below can come only from the saving code itself.
    const testing::ScopedUmask open(0);
    EXPECT_EQ(save_default_config(), settings_file());
  }
  EXPECT_EQ(testing::mode_of(home_), 0700u);
  EXPECT_EQ(testing::mode_of(config_dir()), 0700u);
  EXPECT_EQ(testing::mode_of(settings_file()), 0600u);

  // A file that others could read is made owner-only; a stricter one stays as it is.
  for (const auto& [before, after] : {std::pair{0644u, 0600u}, {0400u, 0400u}}) {
    // The old mode is reduced to the owner's bits and never widened: 0644 & 0600 is 0600, and 0400
    // & 0600 stays 0400.
    fs::permissions(settings_file(), static_cast<fs::perms>(before));
    save_config(get_default_config());
    EXPECT_EQ(testing::mode_of(settings_file()), after) << before;
  }
}

TEST_F(ServerConfigTest, SaveKeepsSymbolicLinksAndOwners) {
  // The real file lies outside the configuration directory, so the save has to follow the link.
  // The token file behaves the other way round: there the link itself is replaced.
  const fs::path real = root_ / "dotfiles" / "server_config.yaml";
  write(real, "server:\n  port: 1\n");
  fs::permissions(real, static_cast<fs::perms>(0640));
  // Only the superuser can give a file to another user, so the owner checks are left out for
  // everyone else.
  const bool may_chown = ::geteuid() == 0;
  if (may_chown) {
    ASSERT_EQ(::chown(real.c_str(), 4321, 4321), 0);
  }
  fs::create_directories(config_dir());
  fs::create_symlink(real, settings_file());

  ServerConfig config = get_default_config();
  config["server"]["port"] = 2;
  save_config(config);

  // A rename over the link would leave a regular file here and the old port in the real one.
  EXPECT_TRUE(fs::is_symlink(settings_file()));
  EXPECT_EQ(load_config(real)["server"]["port"], 2);
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);  // the file may hold the secret
  if (may_chown) {
    EXPECT_EQ(info.st_uid, 4321u);  // an administrator's save leaves the user's file theirs
    EXPECT_EQ(info.st_gid, 4321u);
  }
}

TEST_F(ServerConfigTest, FailedSaveLeavesTheOldFileWhole) {
  // The name leaves no room for the temporary file's suffix, so the save fails midway.
  const fs::path path = root_ / (std::string(250, 's') + ".yaml");
  write(path, "server:\n  port: 1\n");
  EXPECT_THROW(save_config(get_default_config(), path), OSError);
  EXPECT_EQ(read(path), "server:\n  port: 1\n");
  // Counts the entries of root_: the old file alone, with no temporary file beside it. The check
  // must come before home_ is created in the next step.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  write(home_, "a file where the home directory should be");
  EXPECT_THROW(save_config(get_default_config()), OSError);
}

TEST_F(ServerConfigTest, SaveDefaultConfigWritesOnlyOnce) {
  const fs::path path = save_default_config();
  EXPECT_EQ(path, settings_file());
  EXPECT_EQ(load_config(), get_default_config());

  // Differs from the defaults in comment, style and port, so any rewrite would show. The path is
  // returned even though nothing is written.
  write(path, "# mine\nserver: {port: 1}\n");
  EXPECT_EQ(save_default_config(), path);
  EXPECT_EQ(read(path), "# mine\nserver: {port: 1}\n");
}

TEST_F(ServerConfigTest, SavedDatabasePathOutlivesAHomeChange) {
  (void)save_default_config();
  const std::string old_database = (config_dir() / "server_history.db").string();
  const ScopedEnv moved("TAVRIN_ANPR_HOME", (root_ / "moved").c_str());
  // The path is passed explicitly, because the default location has moved with the variable. The
  // file keeps the full database path from the time of saving.
  EXPECT_EQ(load_config(settings_file())["storage"]["database"], old_database);
  // Defaults are worked out anew at each call, so they follow the new home while the saved record
  // does not.
  EXPECT_EQ(get_default_config()["storage"]["database"],
            (root_ / "moved" / "server" / "server_history.db").string());
}

}  // namespace
}  // namespace tavrin
