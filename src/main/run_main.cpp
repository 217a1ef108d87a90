#include "main/run_main.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "baglanti/link.h"
#include "cizim.h"
#include "codec.h"
#include "crypto_init.h"
#include "dokunma.h"
#include "donanim/donanim.h"
#include "main/app.h"
#include "main/logo.h"
#include "main/window.h"
#include "platform/end_signals.h"
#include "platform/env.h"
#include "platform/durable_file.h"
#include "platform/folders.h"
#include "platform/language.h"
#include "platform/instance.h"
#include "platform/process.h"

Command parse_command_line(const std::vector<std::string>& arguments) {
  Command command;
  if (arguments.size() < 2) return command;
  // An unknown switch matches neither branch and leaves the default mode, so the window opens
  // without an error.
  if (arguments[1] == "--kodlayici-sina") {
    command.mode = CommandMode::encoder_test;
    command.argument = arguments.size() > 2 ? arguments[2] : "kodlayici-sinav.txt";
  } else if (arguments[1] == "--kodlayici-hazirla") {
    command.mode = CommandMode::codec_install;
    command.argument = arguments.size() > 2 ? arguments[2] : ".";
  }
  return command;
}

logging::LoggerConfig file_logger_config(int fd, bool destination_is_terminal) {
  logging::LoggerConfig config;
  auto filter = platform::env_var(LOG_FILTER_VARIABLE);
  config.filter = logging::Filter::parse(filter ? *filter : DEFAULT_LOG_FILTER);
  auto style = logging::parse_colour_style(platform::env_var(LOG_STYLE_VARIABLE).value_or(""));
  // The always style colours even a file; the automatic one follows destination_is_terminal, which
  // run_main passes as false for the log file.
  config.colour = style == logging::ColourStyle::always ||
                  (style == logging::ColourStyle::automatic && destination_is_terminal);
  config.fd = fd;
  return config;
}

std::expected<int, std::string> open_log_file() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::unexpected(std::string());
  std::error_code ignored;
  std::filesystem::create_directories(*local / "Velmira", ignored);
  auto path = *local / "Velmira" / "vedovizi.log";
  auto fd = platform::open_emptied_for_appending(path);
  if (fd) return *fd;
  bool odd = fd.error() == std::errc::invalid_argument || fd.error() == std::errc::is_a_directory;
  return std::unexpected(fmt::format("Günlük dosyası {} kullanılamıyor ({}); kayıtlar standart hataya yazılıyor",
                                     path.string(), odd ? "sıradan bir dosya değil" : platform::error_text(fd.error())));
}

std::optional<std::filesystem::path> window_lock_path() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / "Velmira" / "vedovizi.kilit";
}

namespace {

// The one window per user: the lock, held by the caller for the life of the
// window, or none where it cannot be had (the window opens all the same;
// `problem` says why). Another window holds it: `already_open` is set.
std::optional<platform::InstanceLock> take_window_lock(bool& already_open, std::optional<unsigned>& holder,
                                                       std::string& problem) {
  auto path = window_lock_path();
  if (!path) return std::nullopt;
  if (auto error = platform::create_private_dirs(path->parent_path())) {
    problem = platform::error_text(error);
    return std::nullopt;
  }
  auto lock = platform::take_instance_lock(*path);
  if (lock) return std::move(*lock);
  already_open = lock.error().held_elsewhere;
  holder = lock.error().holder;
  problem = platform::error_text(lock.error().error);
  return std::nullopt;
}

// A second start: the running window comes to the front where the window
// manager can do it, else one line says so. Either way the program the user
// asked for is open, so the exit code is 0.
int second_start(std::optional<unsigned> holder) {
  if (platform::bring_window_forward(holder, WindowOptions{}.app_id)) return 0;
  std::fprintf(stderr, "%s\n", ALREADY_OPEN_TEXT);
  return 0;
}

int run_encoder_test_mode(const std::string& result_path, const CodecSource& codec_source,
                          platform::VideoBackend* video) {
  // Only the log-filter variable decides here: without it only errors pass.
  logging::LoggerConfig config;
  config.filter = logging::Filter::parse(platform::env_var(LOG_FILTER_VARIABLE).value_or("error"));
  config.colour = isatty(2) != 0;
  logging::install(std::move(config));
  EncoderSelfTestOptions options;
  options.codec = codec_source;
  options.video = video;
  return run_encoder_test_command(result_path, options);
}

// `logging_to_console`: the log already goes to standard error.
int run_codec_install_mode(const std::string& folder, const CodecSource& source, bool logging_to_console) {
  auto ready = [&]() -> std::expected<std::filesystem::path, std::string> {
    if (auto found = find_installed_codec(source)) return *found;
    return install_codec_to_folder(folder, source);
  }();
  if (!ready) {
    logging::warn(ROOT_TARGET, "Görüntü kodlayıcı indirilemedi: {}", ready.error());
    // Whoever ran it on a console sees why, not only the log file.
    if (!logging_to_console) std::fprintf(stderr, "Görüntü kodlayıcı indirilemedi: %s\n", ready.error().c_str());
    return 1;
  }
  logging::info(ROOT_TARGET, "Görüntü kodlayıcı hazır: {}", ready->string());
  return 0;
}

}  // namespace

int run_main(int argc, char** argv) { return run_main(argc, argv, CodecSource{}); }

int run_main(int argc, char** argv, const CodecSource& codec_source) {
  return run_main(argc, argv, codec_source, system_adapters);
}

int run_main(int argc, char** argv, const CodecSource& codec_source, const AdapterProbe& adapters,
             platform::VideoBackend* video) {
  // A log or console whose reader went away fails a write, never ends the program.
  platform::ignore_broken_pipes();
  // The system's texts (its error texts in notices and the log, the file
  // dialog's) in the user's language, in every mode.
  platform::use_user_language();
  std::vector<std::string> arguments(argv, argv + argc);
  Command command = parse_command_line(arguments);
  // The window ends on a logout or Ctrl+C as on its close button: the
  // signals are held in every thread, before the first is made, and one
  // watcher asks the window to close. The console modes keep the default end.
  if (command.mode == CommandMode::window) platform::hold_end_signals();
  keep_crypto_alive_at_exit();
  if (command.mode == CommandMode::encoder_test)
    return run_encoder_test_mode(command.argument, codec_source, video);

  // Before the log, which belongs to the window already running.
  bool already_open = false;
  std::optional<unsigned> holder;
  std::string lock_problem;
  std::optional<platform::InstanceLock> window_lock;
  if (command.mode == CommandMode::window) {
    window_lock = take_window_lock(already_open, holder, lock_problem);
    if (already_open) return second_start(holder);
  }

  auto log_fd = open_log_file();
  if (log_fd) {
    logging::install(file_logger_config(*log_fd, false));
  } else {
    logging::install(file_logger_config(2, isatty(2) != 0));
    if (!log_fd.error().empty()) logging::warn(ROOT_TARGET, "{}", log_fd.error());
  }

  if (command.mode == CommandMode::codec_install)
    return run_codec_install_mode(command.argument, codec_source, !log_fd);

  if (command.mode == CommandMode::window && !window_lock && !lock_problem.empty())
    logging::warn(ROOT_TARGET, "Tek pencere kilidi alınamadı: {}", lock_problem);

  // The graphics card's self-test runs in a copy of this very program.
  EncoderGateOptions gate;
  gate.program = platform::own_executable_path();
  configure_gpu_encoder_gate(std::move(gate));

  // Never destroyed: the watcher may still use it while the process ends.
  static auto* close = new WindowCloseRequest;
  // The window's end waits at most for the board's write time-out; a hung
  // one is ended after a while as the signal would have ended it.
  constexpr std::chrono::seconds END_GRACE{15};
  platform::watch_end_signals(
      [](std::string_view name) {
        logging::info(ROOT_TARGET, "{} alındı, pencere kapatılıyor", name);
        close->request();
      },
      END_GRACE);

  WindowOptions options;
  options.icon = decode_rgba8_png(embedded_logo_png());
  options.renderer = choose_renderer(adapters);
  auto creator = [&codec_source, video](UiContextHandle ctx) -> std::unique_ptr<FrameClient> {
    AppOptions app_options;
    app_options.codec = codec_source;
    app_options.mirroring.codec = codec_source;
    app_options.mirroring.video = video;
    app_options.send_key_chord = dokunma::send_key_chord;
    return create_app(std::move(ctx), std::move(app_options));
  };
  auto result = run_window(options, creator, close);
  // The window is gone; a board's goodbye may still be on its way.
  baglanti::wait_for_goodbyes();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
