// tahta-sim: a board on the network, for trying the program and for tests.
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "discovery_responder.h"
#include "random.h"
#include "sim_options.h"

int main(int argc, char** argv) {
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
  sim::DiscoveryResponderOptions discovery;
  discovery.bind_address = options->bind_address;
  discovery.discovery_port = options->discovery_port;
  discovery.name = options->name;
  discovery.tcp_port = options->port;
  if (options->id_hex.empty()) random_bytes(discovery.board_id);
  for (std::size_t i = 0; i < options->id_hex.size() / 2; ++i)
    discovery.board_id[i] = static_cast<std::uint8_t>(std::stoi(options->id_hex.substr(2 * i, 2), nullptr, 16));
  auto responder = sim::DiscoveryResponder::start(std::move(discovery));
  if (!responder) {
    std::fprintf(stderr, "tahta-sim: %s\n", responder.error().c_str());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) pause();
}
