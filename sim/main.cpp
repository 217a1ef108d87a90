// tahta-sim: a board on the network, for trying the program and for tests.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "discovery_responder.h"
#include "platform/end_signals.h"
#include "random.h"
#include "secure/spake2.h"
#include "sim_options.h"

// Works through options, board and discovery in that order, and stops at the first that fails: 2
// for bad options, 1 for a file, port or responder that cannot be opened. Messages for people go
// to stderr, so stdout carries just the ready line or the help.
int main(int argc, char** argv) {
  // A test that stops reading its output fails our writes, never ends the board.
  platform::ignore_broken_pipes();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = sim::parse_sim_options(arguments);
  if (!options) {
    std::fprintf(stderr, "tahta-sim: %s\n%s", options.error().c_str(), sim::usage_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(sim::usage_text().c_str(), stdout);
    return 0;
  }

  sim::BoardConfig config;
  config.bind_address = options->bind_address;
  config.port = options->port;
  if (options->id_hex.empty()) {
    random_bytes(config.id);
  } else {
    auto id = secure::hex_decode(options->id_hex);
    std::copy(id.begin(), id.end(), config.id.begin());
  }
  config.name = options->name;
  config.code = options->code;
  config.pin = options->pin;
  config.state_dir = options->state_dir;
  config.code_validity_seconds = options->code_validity;
  if (options->network_name) config.network = {{*options->network_name, options->network_password}};
  std::FILE* record = nullptr;
  if (!options->record_file.empty()) {
    // Opened for appending, so records of earlier runs stay.
    record = std::fopen(options->record_file.c_str(), "a");
    if (!record) {
      std::fprintf(stderr, "tahta-sim: açılamadı: %s\n", options->record_file.c_str());
      return 1;
    }
    // The board calls this with its lock held, so lines from two connections never mix, but
    // calling a Board method that takes the lock from here would deadlock. Flushing lets a reader
    // see each message at once.
    config.on_received = [record](const secure::Message& message) {
      std::fprintf(record, "%s\n", sim::record_line(message).c_str());
      std::fflush(record);
    };
  }
  auto board = sim::Board::start(config);
  if (!board) {
    std::fprintf(stderr, "tahta-sim: dinlenemedi: %s\n", board.error().c_str());
    return 1;
  }

  sim::DiscoveryResponderOptions discovery;
  discovery.bind_address = options->bind_address;
  discovery.discovery_port = options->discovery_port;
  discovery.name = config.name;
  // Taken from the running board, not the options: with port 0 the system picks the port, known
  // only after listening.
  discovery.tcp_port = (*board)->port();
  std::copy(config.id.begin(), config.id.end(), discovery.board_id.begin());
  auto responder = sim::DiscoveryResponder::start(std::move(discovery));
  if (!responder) {
    std::fprintf(stderr, "tahta-sim: bulma yanıtlayıcısı başlatılamadı: %s\n", responder.error().c_str());
    return 1;
  }

  std::fprintf(stderr, "tahta-sim: %s dinleniyor, kod %s%s\n", (*board)->address().to_string().c_str(),
               config.code.c_str(), config.pin ? (", PIN " + *config.pin).c_str() : "");
  // Printed once both services have started. Piped output is buffered, so without the flush a
  // waiting test would see nothing.
  std::printf("ready\n");
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}
