// The board simulator's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "secure/frames.h"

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
  // A line for every message the board receives ("kind payload-start" in hex), in order.
  std::string record_file;
  bool help = false;
};

std::string usage_text();

// The record's line for one received message: the kind in decimal, a
// blank, then at most the first 16 payload bytes in hex.
std::string record_line(const secure::Message& message);

// The error is a one-line explanation of the bad argument.
std::expected<SimOptions, std::string> parse_sim_options(const std::vector<std::string>& arguments);

}  // namespace sim
