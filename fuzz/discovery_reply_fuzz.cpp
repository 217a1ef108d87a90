// Discovery replies into the list of found boards: any datagrams, never
// more boards than the bound, and every listed board as its reply said.
#include "fuzz_support.h"
#include "kesif_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  FoundBoards found;
  std::vector<std::string> saved = {std::string(32, '0')};
  auto now = std::chrono::steady_clock::time_point{};
  while (!in.empty()) {
    std::uint8_t step = in.byte();
    auto datagram = in.take(in.byte() * 2u + (step & 1));
    IpAddress source = IpAddress::v4(10, 0, in.byte(), step);
    // Now and then many made-up boards at once, as a flooding host sends.
    int copies = step % 16 == 0 ? 400 : 1;
    for (int i = 0; i < copies; ++i) {
      std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
      if (copies > 1 && bytes.size() >= 26) bytes[10] = static_cast<std::uint8_t>(i), bytes[11] = static_cast<std::uint8_t>(i >> 8);
      take_discovery_reply(found, saved, bytes, source, now);
    }
    fuzzing::check(found.size() <= MAX_DISCOVERED_BOARDS + saved.size(), "list over its bound");
    if (step % 32 == 1) {
      now += std::chrono::seconds(in.byte() % 16);
      prune_discovered(found, now);
    }
  }
  for (const auto& [id, board] : found) {
    fuzzing::check(id == board.id && id.size() == 32, "listed id");
  }
  discovery_snapshot(collect_discovered(found));
  return 0;
}
