// The user's locale for messages and character types only (LC_MESSAGES,
// LC_CTYPE); LC_NUMERIC, LC_TIME, LC_COLLATE and the others stay "C".
#include "platform/language.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace platform {

void use_user_language() {
  std::setlocale(LC_CTYPE, "");
  // The system's texts reach the window and the log, which are UTF-8: a
  // user's locale of another character set gives way to UTF-8.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  std::setlocale(LC_MESSAGES, "");
}

}  // namespace platform
