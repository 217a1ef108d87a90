// The user's language for what the system says, and for nothing else: run
// under a Turkish locale made for the test.
#include "platform/language.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"
#include "support/turkish_locale.h"
#include "veri/stored_data_env.h"
#include "veri/veri.h"

namespace {

TEST(UserLanguage, TheSystemSpeaksTurkishWhileNumbersAndStoredFormsStay) {
  testing_support::StoredDataEnv stored;
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> environment;
  for (const auto& [name, value] : testing_support::turkish_locale_environment())
    environment.push_back(std::make_unique<testing_support::ScopedEnv>(name, value));
  platform::use_user_language();

  EXPECT_STREQ(std::strerror(ENAMETOOLONG), "Dosya ismi çok uzun");
  EXPECT_EQ(std::error_code(EROFS, std::system_category()).message(), "Salt-okunur dosya sistemi");
  // GTK's own texts in its file dialog come from its translation domain.
  EXPECT_STREQ(dgettext("gtk30", "Other Locations"), "Diğer Konumlar");
  EXPECT_STREQ(dgettext("gtk30", "Recent"), "Son");

  for (int category : {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY})
    EXPECT_STREQ(std::setlocale(category, nullptr), "C") << category;
  char number[16];
  std::snprintf(number, sizeof number, "%.2f", 12.5);
  EXPECT_STREQ(number, "12.50");
  // The data file, with its numbers and texts, reads and writes byte for byte as before.
  std::string golden = testing_support::golden("full.json");
  auto data = parse_data_file(golden);
  ASSERT_TRUE(data) << data.error().message;
  auto written = format_data_file(*data);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, golden);

  std::setlocale(LC_ALL, "C");
}

}  // namespace
