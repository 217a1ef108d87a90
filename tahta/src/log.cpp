/*
 * Turns log messages into single escaped lines and sends them to two independent sinks: the
 * installed logger's file descriptor and, while a ScopedCapture is alive, a list in memory. Both
 * sinks are process-wide state reached through functions, so logging needs no object passed
 * around, and before install only a capture can receive lines. A Filter parsed from text picks the
 * level for a target by prefix; a capture ignores that filter and applies its own level.
 */
#include "log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

namespace logging {
namespace {

struct Logger {
  LoggerConfig config;
  // Held while a whole line goes out, since write_all may need several writes and lines of two
  // threads would otherwise mix.
  std::mutex write_lock;
};

struct Capture {
  std::mutex lock;
  // Number of live ScopedCaptures. Zero lets enabled and write skip the capture without taking the
  // lock.
  std::atomic<int> users{0};
  std::atomic<Level> level{Level::trace};  // also read without the lock, by enabled
  std::vector<std::string> lines;
};

// Both live until the process ends: threads that are never joined may log
// during exit.
std::atomic<Logger*> installed_logger{nullptr};
Capture& capture() {
  static Capture* instance = new Capture;
  return *instance;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A write may accept only part of the bytes, so the rest is offered again. An interrupted call is
// repeated; on other errors the remainder of the line is dropped silently.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view colour_of(Level level) {
  switch (level) {
    case Level::error: return "\x1b[31m";
    case Level::warn: return "\x1b[33m";
    case Level::info: return "\x1b[32m";
    case Level::debug: return "\x1b[34m";
    case Level::trace: return "\x1b[36m";
    case Level::off: break;
  }
  return "";
}

// Control characters written as escapes, so that outside text (a board's
// name, a system message) can neither start a forged line nor steer a
// terminal: C0 and DEL as \n, \r, \t or \xHH, C1 as \u{HH},
// the Unicode line and paragraph separators as \u{2028} and \u{2029}.
std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
    case Level::off: break;
  }
  return "OFF";
}

// Case is ignored for ASCII letters only, and surrounding blanks are not accepted, so
// Filter::parse trims first.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return Level::off;
  if (lower == "error") return Level::error;
  if (lower == "warn") return Level::warn;
  if (lower == "info") return Level::info;
  if (lower == "debug") return Level::debug;
  if (lower == "trace") return Level::trace;
  return std::nullopt;
}

// Items are separated by commas, and unusable ones are skipped without spoiling the rest. "info,
// net=debug, disk=loud" gives info for the empty prefix and debug for "net"; the last item is
// dropped because "loud" is no level.
Filter Filter::parse(std::string_view directives) {
  Filter filter;
  while (!directives.empty()) {
    std::size_t comma = directives.find(',');
    std::string_view item = trim(directives.substr(0, comma));
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = parse_level(item)) {
        // The empty prefix matches every target, which makes a bare level the default that longer
        // prefixes override.
        filter.directives_.push_back({"", *level});
      } else {
        // A bare target name means every level of that target.
        filter.directives_.push_back({std::string(item), Level::trace});
      }
      continue;
    }
    std::string_view target = trim(item.substr(0, equals));
    auto level = parse_level(trim(item.substr(equals + 1)));
    if (!level || target.empty()) continue;
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

// The longest matching prefix wins, whatever the order. With "net=debug,info", target "net::tcp"
// gets debug and "disk" gets info. Matching is by plain characters, so "net" also covers
// "network". A target that matches nothing is off.
Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.prefix)) continue;
    // Later directives win among equal prefixes.
    if (!best || d.prefix.size() >= best->prefix.size()) best = &d;
  }
  return best ? best->level : Level::off;
}

bool Filter::passes(Level level, std::string_view target) const {
  return level != Level::off && static_cast<int>(level) <= static_cast<int>(level_for(target));
}

ColourStyle parse_colour_style(std::string_view text) {
  if (text == "always") return ColourStyle::always;
  if (text == "never") return ColourStyle::never;
  return ColourStyle::automatic;
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when, bool colour) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  // Padded to five characters before colouring, because the escape sequences would otherwise count
  // towards the width and break the columns.
  std::string name = fmt::format("{:<5}", level_name(level));
  if (colour) name = fmt::format("{}{}\x1b[0m", colour_of(level), name);
  return fmt::format("[{} {} {}] {}\n", stamp, name, target, escape_controls(message));
}

// The first call wins and its logger is never replaced. The descriptor passes to this function
// either way: a losing call closes it, except for 2, the standard error stream, so the caller must
// not go on using it.
bool install(LoggerConfig config) {
  auto* logger = new Logger{std::move(config), {}};
  Logger* expected = nullptr;
  if (!installed_logger.compare_exchange_strong(expected, logger)) {
    if (logger->config.fd != 2) ::close(logger->config.fd);
    delete logger;
    return false;
  }
  return true;
}

bool enabled(Level level, std::string_view target) {
  Capture& c = capture();
  if (c.users.load(std::memory_order_relaxed) > 0 &&
      static_cast<int>(level) <= static_cast<int>(c.level.load(std::memory_order_relaxed)))
    return true;
  Logger* logger = installed_logger.load(std::memory_order_acquire);
  return logger && logger->config.filter.passes(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Capture& c = capture();
  if (c.users.load(std::memory_order_relaxed) > 0) {
    std::lock_guard guard(c.lock);
    // Checked again under the lock, as the last capture may have ended since the first look.
    if (c.users.load() > 0 && static_cast<int>(level) <= static_cast<int>(c.level.load()))
      c.lines.push_back(fmt::format("{} {}: {}", level_name(level), target, escape_controls(message)));
  }
  Logger* logger = installed_logger.load(std::memory_order_acquire);
  if (!logger || !logger->config.filter.passes(level, target)) return;
  std::string line =
      format_line(level, target, message, std::chrono::system_clock::now(), logger->config.colour);
  // Taken only after formatting, so threads wait for each other's output but not for the text to
  // be built.
  std::lock_guard guard(logger->write_lock);
  write_all(logger->config.fd, line);
}

// Captures share one list and one level: starting another while one is alive clears the lines so
// far and replaces the level for both.
ScopedCapture::ScopedCapture(Level level) {
  Capture& c = capture();
  std::lock_guard guard(c.lock);
  c.level.store(level);
  c.lines.clear();
  c.users.fetch_add(1);
}

ScopedCapture::~ScopedCapture() {
  Capture& c = capture();
  std::lock_guard guard(c.lock);
  c.users.fetch_sub(1);
}

// Returns a copy made under the lock, since other threads may still be appending.
std::vector<std::string> ScopedCapture::lines() const {
  Capture& c = capture();
  std::lock_guard guard(c.lock);
  return c.lines;
}

// Looks at one line at a time, in the form "WARN net: text". Messages are stored escaped, so a
// newline in one must be searched for as a backslash and an n.
bool ScopedCapture::contains(std::string_view text) const {
  auto all = lines();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string ScopedCapture::joined() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

}  // namespace logging
