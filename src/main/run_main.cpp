#include "main/run_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "baglanti/link.h"
#include "cizim.h"
#include "codec.h"
#include "crypto_init.h"
#include "dokunma.h"
#include "donanim/donanim.h"
#include "main/app.h"
#include "main/logo.h"
#include "main/window.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/process.h"

Command parse_command_line(const std::vector<std::string>& arguments) {
  Command command;
  if (arguments.size() < 2) return command;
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
  config.colour = style == logging::ColourStyle::always ||
                  (style == logging::ColourStyle::automatic && destination_is_terminal);
  config.fd = fd;
  return config;
}

std::optional<int> open_log_file() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*local / "Velmira", error);
  int fd = ::open((*local / "Velmira" / "vedovizi.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return fd;
}

namespace {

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

int run_codec_install_mode(const std::string& folder, const CodecSource& source) {
  auto ready = [&]() -> std::expected<std::filesystem::path, std::string> {
    if (auto found = find_installed_codec(source)) return *found;
    return install_codec_to_folder(folder, source);
  }();
  if (!ready) {
    logging::warn(ROOT_TARGET, "Görüntü kodlayıcı indirilemedi: {}", ready.error());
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
  keep_crypto_alive_at_exit();
  std::vector<std::string> arguments(argv, argv + argc);
  Command command = parse_command_line(arguments);
  if (command.mode == CommandMode::encoder_test)
    return run_encoder_test_mode(command.argument, codec_source, video);

  if (auto fd = open_log_file()) {
    logging::install(file_logger_config(*fd, false));
  } else {
    logging::install(file_logger_config(2, isatty(2) != 0));
  }

  if (command.mode == CommandMode::codec_install) return run_codec_install_mode(command.argument, codec_source);

  // The graphics card's self-test runs in a copy of this very program.
  EncoderGateOptions gate;
  gate.program = platform::own_executable_path();
  configure_gpu_encoder_gate(std::move(gate));

  WindowOptions options;
  options.icon = decode_rgba8_png(embedded_logo_png());
  options.renderer = choose_renderer(adapters);
  auto result = run_window(options, [&codec_source](UiContextHandle ctx) -> std::unique_ptr<FrameClient> {
    AppOptions app_options;
    app_options.codec = codec_source;
    app_options.mirroring.codec = codec_source;
    app_options.send_key_chord = dokunma::send_key_chord;
    return create_app(std::move(ctx), std::move(app_options));
  });
  // The window is gone; a board's goodbye may still be on its way.
  baglanti::wait_for_goodbyes();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
