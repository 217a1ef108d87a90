// The process-wide logging facade: levels, targets, a target-prefix filter and
// one installed destination. Records are formatted only when they pass.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view text);

// Comma-separated directives: "target-prefix=level" or a bare "level" for
// every target. The longest matching prefix decides; a target that no
// directive matches is dropped. Malformed directives are skipped.
class Filter {
 public:
  static Filter parse(std::string_view directives);
  Level level_for(std::string_view target) const;
  bool passes(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string prefix;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

enum class ColourStyle { automatic, always, never };
// "always", "never", "auto" (anything else reads as automatic).
ColourStyle parse_colour_style(std::string_view text);

// One record as a line: "[2025-01-31T08:15:02Z INFO  target] message\n".
// Control characters of the message are written as escapes ("\n", "\x1b"),
// so a record is always exactly one line.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when, bool colour);

struct LoggerConfig {
  Filter filter;
  bool colour = false;
  int fd = 2;  // the destination; the logger owns it unless it is 2
};

// Installs the process-wide logger; the first call wins and later calls
// return false. The logger lives until the process ends.
bool install(LoggerConfig config);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::debug, target, format, std::forward<Args>(args)...);
}

// For tests: while alive, every record at or above `level` (whatever the
// installed filter says) is also kept here, as "LEVEL target: message".
class ScopedCapture {
 public:
  explicit ScopedCapture(Level level = Level::trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;
  std::string joined() const;
};

}  // namespace logging
