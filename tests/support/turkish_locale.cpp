/*
 * Compiles the locale on the first call and hands out the same environment map from then on.
 */
#include "support/turkish_locale.h"

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace testing_support {

const std::map<std::string, std::optional<std::string>>& turkish_locale_environment() {
  // Kept until the process ends; nothing else uses it then.
  static TempDir folder;
  static const std::map<std::string, std::optional<std::string>> environment = [] {
    // The last part of the output path becomes the locale's name, so LOCPATH must point at the
    // folder above it and LANG must repeat that name.
    auto made = run_program("/usr/bin/localedef", {"-i", "tr_TR", "-f", "UTF-8", (folder.path() / "tr_TR.UTF-8").string()});
    EXPECT_EQ(made.exit_code, 0) << "localedef: " << made.out << made.err;
    return std::map<std::string, std::optional<std::string>>{
        {"LOCPATH", folder.path().string()}, {"LANG", "tr_TR.UTF-8"}, {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt},       {"LC_CTYPE", std::nullopt}, {"LANGUAGE", std::nullopt}};
  }();
  return environment;
}

}  // namespace testing_support
