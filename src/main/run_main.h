// The program's entry point and its command-line modes.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cizim.h"
#include "codec.h"
#include "log.h"

namespace platform {
class VideoBackend;
}

inline constexpr const char* ROOT_TARGET = "zerlavo_vedovizi";
inline constexpr const char* LOG_FILTER_VARIABLE = "ZERLAVO_LOG";
inline constexpr const char* LOG_STYLE_VARIABLE = "ZERLAVO_LOG_STYLE";
inline constexpr const char* DEFAULT_LOG_FILTER = "zerlavo_vedovizi=info";
// A second start's one line, when it cannot bring the running window forward.
inline constexpr const char* ALREADY_OPEN_TEXT = "Zerlavo zaten açık; açık olan pencereyi kullanın.";

enum class CommandMode { window, encoder_test, codec_install };

struct Command {
  CommandMode mode = CommandMode::window;
  std::string argument;  // the result file or the folder of the mode
};

// Only the first argument after the program path is looked at, compared exactly.
Command parse_command_line(const std::vector<std::string>& arguments);

// The logger of the windowed and installer modes: the filter from the
// environment (with the default), colour from the style variable.
logging::LoggerConfig file_logger_config(int fd, bool destination_is_terminal);

// Opens "Velmira"/"vedovizi.log" under the local application-data folder,
// emptied, for appending; only a regular file, and never waiting for one.
// The error is the log line that says why the file is not used, empty
// without the local folder.
std::expected<int, std::string> open_log_file();

// The lock file that keeps the window to one per user: "Velmira"/"vedovizi.kilit"
// under the local application-data folder; none without that folder.
std::optional<std::filesystem::path> window_lock_path();

int run_main(int argc, char** argv);
// The same with the codec library taken from `codec_source` in place of the
// program's own (for a test build that fetches from a loopback server).
int run_main(int argc, char** argv, const CodecSource& codec_source);
// The same with the graphics adapters told by `adapters` (for a test build
// that takes a software adapter for a graphics card), and the graphics
// card's video engine taken from `video` (null: the system's; for a test
// build whose self-test and mirroring encode without a graphics card).
int run_main(int argc, char** argv, const CodecSource& codec_source, const AdapterProbe& adapters,
             platform::VideoBackend* video = nullptr);
