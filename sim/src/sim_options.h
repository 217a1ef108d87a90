// The board simulator's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimOptions {
  std::string bind_address = "127.0.0.1";
  std::uint16_t port = 47800;
  std::uint16_t discovery_port = 47801;
  std::string id_hex;  // 32 hex digits; random when empty
  std::string name = "Tahta Simülatörü";
  std::string code = "123456";
  std::optional<std::string> pin;
  std::string state_dir = ".";
  std::optional<std::string> network_name;  // sent with the password after each set-up
  std::string network_password;
  std::uint16_t code_validity = 120;
  bool help = false;
};

std::string usage_text();

// The error is a one-line explanation of the bad argument.
std::expected<SimOptions, std::string> parse_sim_options(const std::vector<std::string>& arguments);

}  // namespace sim
