#include "support/stalled_board.h"

#include <fstream>

#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/threads.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// Far more than the socket buffers hold, and sparse, so it costs no disk.
constexpr std::uintmax_t kLargeFile = std::uintmax_t{1} << 30;

}  // namespace

std::expected<std::unique_ptr<StalledBoardApp>, std::string> StalledBoardApp::start() {
  std::unique_ptr<StalledBoardApp> s(new StalledBoardApp);
  auto board = sim::Board::start({});
  if (!board) return std::unexpected(board.error());
  s->board = std::move(*board);

  AppOptions options;
  options.discovery.broadcast_address = IpAddress::v4(127, 0, 0, 3);
  options.discovery.hotspot_address = IpAddress::v4(127, 0, 0, 3);
  s->app = create_app(s->ctx, std::move(options));
  StalledBoardApp* raw = s.get();
  s->ui.draw_with([raw] {
    raw->app->logic();
    raw->app->update();
  });

  sim::IssuedPairing pairing;
  random_bytes(pairing.pairing_id);
  random_bytes(pairing.secret.bytes);
  s->board->add_pairing(pairing);
  Board stored;
  stored.id = hex_encode(s->board->config().id);
  stored.adresler = {"127.0.0.1"};
  stored.port = s->board->port();
  s->app->data.tahtalar.push_back(stored);
  s->app->keys.push_back(Key{stored.id, hex_encode(pairing.pairing_id), hex_encode(pairing.secret.span())});
  s->app->connect_saved_board(stored.id);
  if (!eventually([&] {
        s->ui.run();
        return s->app->active.has_value();
      }))
    return std::unexpected("the application did not connect");
  s->ui.run(3);  // measured rows settle
  return s;
}

StalledBoardApp::~StalledBoardApp() {
  read_again();
  app.reset();
}

bool StalledBoardApp::stall_mid_file() {
  auto path = home.path() / "büyük-sunum.mp4";
  { std::ofstream(path, std::ios::binary); }
  std::filesystem::resize_file(path, kLargeFile);
  dosya::enqueue_file(app->active->files, path);
  auto some_sent = [&] {
    auto list = dosya::transfers_snapshot(app->active->files);
    return !list.empty() && list[0].sent > 0;
  };
  if (!eventually(some_sent)) return false;
  board->live().set_stalled(true);
  // Once the board reads nothing more, a write that waits waits for good.
  return eventually([&] { return board->live().links_stalled() == 1; }) &&
         eventually([] { return thread_waits_to_write("dosya-gonder"); });
}

const std::vector<WindowAction>& window_actions() {
  auto nothing = [](StalledBoardApp&) {};
  auto start_timer = [](StalledBoardApp& s) { s.ui.click("Sayacı başlat"); };
  static const std::vector<WindowAction> actions = {
      {"remote_next", nothing, [](StalledBoardApp& s) { s.ui.click("Sonraki  ▶"); }, {secure::MSG_PRESENTATION}},
      {"remote_blackout", nothing, [](StalledBoardApp& s) { s.ui.click("Karart"); }, {secure::MSG_PRESENTATION}},
      {"timer_start", nothing, start_timer, {secure::MSG_TIMER_STATUS}},
      {"timer_plus", start_timer, [](StalledBoardApp& s) { s.ui.click("+1 dk"); }, {secure::MSG_TIMER_STATUS}},
      {"timer_stop", start_timer, [](StalledBoardApp& s) { s.ui.click("Durdur"); }, {secure::MSG_TIMER_STATUS}},
      {"touch_switch", nothing, [](StalledBoardApp& s) { s.ui.click_control(*s.ui.controls("toggle").at(0)); },
       {secure::MSG_TOUCH_CONTROL}},
      {"rename",
       [](StalledBoardApp& s) {
         s.ui.click("Adını değiştir");
         s.app->active->rename_input = "Fen Odası";
         s.ui.run();
       },
       [](StalledBoardApp& s) { s.ui.click("Kaydet"); }, {secure::MSG_RENAME_BOARD}},
      {"shutdown",
       [](StalledBoardApp& s) {
         s.ui.click("⏻ Tahta bilgisayarını kapat");
         s.ui.run(2);
       },
       [](StalledBoardApp& s) { s.ui.click("Kapat"); }, {secure::MSG_SHUTDOWN_BOARD, secure::MSG_BYE}},
      {"disconnect", nothing, [](StalledBoardApp& s) { s.ui.click("Bağlantıyı kes"); }, {secure::MSG_BYE}},
      {"window_closed", nothing, [](StalledBoardApp& s) { s.app.reset(); }, {secure::MSG_BYE}, true},
  };
  return actions;
}

}  // namespace testing_support
