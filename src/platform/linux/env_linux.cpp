/*
 * Reads environment variables and the host name into owned strings, giving nullopt when one is
 * missing, unreadable or, in env_text, not valid UTF-8.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/env.h"
#include "text.h"

namespace platform {

std::optional<std::string> env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(std::string_view name) {
  auto value = env_var(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> host_name() {
  char buffer[256] = {};
  // The last byte stays zero, so a truncated name is still terminated.
  if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer);
}

}  // namespace platform
