// The board's side of discovery: answers "VELMIRA?" queries over UDP.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct DiscoveryResponderOptions {
  std::string bind_address = "0.0.0.0";  // a socket bound to 0.0.0.0 also hears broadcasts
  std::uint16_t discovery_port = 47801;  // 0: the system picks one
  std::array<std::uint8_t, 16> board_id{};
  std::string name;
  std::uint16_t tcp_port = 47800;  // announced in the reply
  // Every query is also answered from a socket bound to each of these
  // addresses, as a board with several network cards would.
  std::vector<std::string> also_reply_from;
  // When not empty, each query gets these datagrams, in order, in place of
  // the reply: for trying the PC with odd answers.
  std::vector<std::vector<std::uint8_t>> raw_replies;
};

// "VELMIRA!", the TCP port (u16 LE), the id, the name's bytes.
std::vector<std::uint8_t> discovery_reply(std::span<const std::uint8_t, 16> board_id, std::uint16_t tcp_port,
                                          std::string_view name);

// Answers on a thread of its own until dropped.
class DiscoveryResponder {
 public:
  // The error says which address could not be used.
  static std::expected<DiscoveryResponder, std::string> start(DiscoveryResponderOptions options);
  DiscoveryResponder(DiscoveryResponder&&) noexcept;
  DiscoveryResponder& operator=(DiscoveryResponder&&) noexcept;
  ~DiscoveryResponder();

  std::uint16_t port() const;
  // Queries answered so far.
  std::size_t queries() const;

 private:
  struct State;
  explicit DiscoveryResponder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim
