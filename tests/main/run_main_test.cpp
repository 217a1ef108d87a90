#include "main/run_main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testing_support::built_program;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

struct CommandCase {
  std::vector<std::string> arguments;
  CommandMode mode;
  std::string argument;
};

TEST(CommandLine, OnlyTheFirstArgumentExactlyCounts) {
  const std::vector<CommandCase> cases = {
      {{"p"}, CommandMode::window, ""},
      {{"p", "--kodlayici-sina"}, CommandMode::encoder_test, "kodlayici-sinav.txt"},
      {{"p", "--kodlayici-sina", "r.txt", "extra"}, CommandMode::encoder_test, "r.txt"},
      {{"p", "--kodlayici-hazirla"}, CommandMode::codec_install, "."},
      {{"p", "--kodlayici-hazirla", "/k"}, CommandMode::codec_install, "/k"},
      {{"p", "x", "--kodlayici-hazirla"}, CommandMode::window, ""},
      {{"p", "--KODLAYICI-HAZIRLA"}, CommandMode::window, ""},
      {{"p", " --kodlayici-sina"}, CommandMode::window, ""},
      {{"p", "--kodlayici-hazirlama"}, CommandMode::window, ""},
  };
  for (const auto& c : cases) {
    Command got = parse_command_line(c.arguments);
    EXPECT_EQ(got.mode, c.mode) << testing::PrintToString(c.arguments);
    EXPECT_EQ(got.argument, c.argument) << testing::PrintToString(c.arguments);
  }
}

class StartUp : public testing::Test {
 protected:
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (home.path() / "local").string()},
            {"XDG_CONFIG_HOME", (home.path() / "roaming").string()},
            {"HOME", home.path().string()},
            {LOG_FILTER_VARIABLE, std::nullopt},
            {LOG_STYLE_VARIABLE, std::nullopt}};
  }
  std::filesystem::path log_path() const { return home.path() / "local" / "Velmira" / "vedovizi.log"; }

  TempDir home;
};

TEST_F(StartUp, InstallerModeTruncatesTheLogAndWritesItsLine) {
  std::filesystem::create_directories(log_path().parent_path());
  write_file(log_path(), "eski çalışmanın satırı\n");
  auto result = run_program(built_program("zerlavo-vedovizi"), {"--kodlayici-hazirla", home.path().string()}, env(),
                            home.path());
  EXPECT_EQ(result.exit_code, 1);
  std::string log = read_file(log_path());
  EXPECT_EQ(log.find("eski"), std::string::npos);
  static const std::regex line(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  zerlavo_vedovizi\] Görüntü kodlayıcı indirilemedi: [^\n]+\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(StartUp, EncoderTestModeLeavesTheLogAlone) {
  std::filesystem::create_directories(log_path().parent_path());
  write_file(log_path(), "eski\n");
  auto result = run_program(built_program("zerlavo-vedovizi"), {"--kodlayici-sina"}, env(), home.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(result.err.empty());
  EXPECT_EQ(read_file(log_path()), "eski\n");
}

TEST_F(StartUp, WithoutALocalFolderLogsGoToStandardError) {
  auto environment = env();
  environment["XDG_DATA_HOME"] = (home.path() / "file-not-folder").string();
  write_file(home.path() / "file-not-folder", "");
  auto result = run_program(built_program("zerlavo-vedovizi"), {"--kodlayici-hazirla"}, environment, home.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, testing::HasSubstr("WARN  zerlavo_vedovizi] Görüntü kodlayıcı indirilemedi"));
}

}  // namespace
