// Every board-to-PC message kind with any payload, dispatched on a live link
// record: nothing may crash, and what comes out keeps its bounds. Touch
// values are passed on unchecked (the touch worker validates them).
#include "baglanti/link.h"
#include "baglanti/link_internal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  secure::Secret32 key;
  baglanti::BoardLink link(secure::SecureSender(key, nullptr), {});
  auto [touch_in, touches] = make_channel<baglanti::TouchEvent>();
  baglanti::set_touch_sender(link, std::move(touch_in));
  auto replies = baglanti::open_file_reply_channel(link);
  while (!in.empty()) {
    std::uint8_t kind = in.byte();
    auto payload = in.take(in.u16());
    baglanti::dispatch_board_message(link, kind, secure::Bytes(payload.begin(), payload.end()));
  }
  while (touches.try_recv()) {
  }
  std::size_t kept = 0;
  while (replies.try_recv()) ++kept;
  fuzzing::check(kept <= baglanti::FILE_REPLY_QUEUE, "file replies past their bound");
  for (auto& event : baglanti::take_events(link)) {
    if (auto* name = std::get_if<baglanti::BoardName>(&event)) fuzzing::check(name->name.size() <= 0x20000, "name");
  }
  return 0;
}
