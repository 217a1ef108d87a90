// tahta-sim: a board on the network, for trying the program and for tests.
#include <cstdio>
#include <string>
#include <vector>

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
  std::fprintf(stderr, "tahta-sim: tahta tarafı henüz yok\n");
  return 1;
}
