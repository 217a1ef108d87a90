// A Turkish UTF-8 locale compiled for the tests into a folder of their own
// (the system need not have it installed), and the environment that makes
// it the user's.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testing_support {

// LANG=tr_TR.UTF-8 with LOCPATH at the compiled locale, and nothing that
// would override LANG. Compiled once per process (about a second); fails
// the test when the locale's sources (the `locales` package) are missing.
const std::map<std::string, std::optional<std::string>>& turkish_locale_environment();

}  // namespace testing_support
