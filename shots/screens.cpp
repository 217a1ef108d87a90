// Screenshot states of the window's screens: the home screen empty and
// full, the add-board dialog in each step, the shutdown confirmation, the
// connected-board screen and the compact view in their states, and both
// kinds of notice.
#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/logo.h"
#include "main/screens/screens.h"
#include "states.h"

namespace {

using namespace std::chrono_literals;
using screens::DialogStep;

// The four saved ids cover both questions a card answers: full_home gives the KEYED ids a key and
// the SEEN ids a discovered board. NEARBY is discovered but never saved.
const std::string KEYED_SEEN = "0123456789abcdef0123456789abcdef";
const std::string KEYED_AWAY = "11112222333344445555666677778888";
const std::string UNKEYED_SEEN = "aaaabbbbccccddddeeeeffff00001111";
const std::string UNKEYED_AWAY = "9999888877776666555544443333aaaa";
const std::string NEARBY = "fedcba9876543210fedcba9876543210";

// The frozen clock of the connected screens.
const auto NOW = std::chrono::steady_clock::time_point(1h);

// Everything the states draw from; one per program run.
struct Fixture : screens::HomeState {
  // Stays empty when the picture does not decode; home_content then passes a null logo.
  std::optional<Texture> logo;
  std::optional<screens::NoticeView> notice;
  // Holds the dialog without its text pointers; draw_window fills those in on its own copy for
  // each frame.
  std::optional<screens::AddBoardView> pairing;
  std::string code, pin;
  std::optional<std::string> error;
  bool connected = false;
  bool compact = false;
  // The connected board, as the App's snapshots give it.
  std::string board_name = "7-B Sınıfı";
  // A value here, even an empty one, is different from no value: only bagli-ad sets it, to show
  // the rename panel.
  std::optional<std::string> rename_input;
  bool shutdown_open = false;
  std::size_t selected_monitor = 0;
  baglanti::LinkStatus::Kind link = baglanti::LinkStatus::Connected;
  std::optional<MirroringStatus> mirroring;
  bool paused = false;
  std::string encoder_name;
  std::vector<MonitorInfo> monitors;
  std::vector<dosya::FileTransfer> transfers;
  CountdownTimer timer;
};

// Built on the first call, so registering the states before main does not touch it. Setups add to
// what is there, which works because one run sets up one state; a second full_home would leave 14
// sessions instead of 7.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The logo as a GL texture, as the window loads it.
void load_logo() {
  // Needs a current GL context, which main has made before it calls any setup. A picture that does
  // not decode ends the step here, and the state is drawn without a logo.
  auto image = decode_rgba8_png(embedded_logo_png());
  if (!image) return;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The decoded rows follow each other without padding, so GL must not expect any.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image->pixels.data());
  // The empty function leaves the texture to go with its GL context: main destroys that context
  // before the static fixture is destroyed, when a GL delete would have no context to work in.
  fixture().logo.emplace(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id)), image->width, image->height,
                         [](ImTextureID) {});
}

// Only the last part of the address varies: 31 gives 192.168.1.31.
DiscoveredBoard found_board(const std::string& id, std::string name, std::uint8_t last) {
  DiscoveredBoard board;
  board.id = id;
  board.name = std::move(name);
  board.port = SERVICE_PORT;
  board.ip = IpAddress::v4(192, 168, 1, last);
  return board;
}

// Every saved board gets the same stored address, so the id alone ties a card to its key and its
// discovered board.
Board saved_board(const std::string& id, std::string name) {
  Board board;
  board.id = id;
  board.ad = std::move(name);
  board.adresler = {"192.168.1.20"};
  return board;
}

// The name is what separates the empty home screen from the first start: ana-ad runs load_logo
// alone, leaves the name empty and so gets the prompt.
void named_teacher() {
  load_logo();
  fixture().data.vedovizi.ad = "Nerin Öğretmen";
}

// Also the background of the dialog and of two notice states, so a change here alters those
// pictures too.
void full_home() {
  named_teacher();
  Fixture& f = fixture();
  f.data.tahtalar = {saved_board(KEYED_SEEN, "7-B Sınıfı"), saved_board(KEYED_AWAY, "Fen Laboratuvarı"),
                     saved_board(UNKEYED_SEEN, "Müzik Odası"), saved_board(UNKEYED_AWAY, "Kütüphane")};
  // Keys exist for two of the four saved boards; the other two are saved without one.
  f.keys = {Key{KEYED_SEEN, std::string(32, 'a'), std::string(64, 'b')},
            Key{KEYED_AWAY, std::string(32, 'c'), std::string(64, 'd')}};
  f.found = {found_board(KEYED_SEEN, "7-B Sınıfı", 20), found_board(UNKEYED_SEEN, "Müzik Odası", 31),
             found_board(NEARBY, "Velmira Tahta 12", 44)};
  // The connecting card and the open menu are put on boards that were not discovered, so the two
  // discovered cards keep their plain look.
  f.connecting_board = KEYED_AWAY;
  f.open_menu_board = UNKEYED_AWAY;
  // Odd turns go to KEYED_SEEN and even ones to KEYED_AWAY: 1, 3 and 5 give the first three
  // sessions, 0, 2, 4 and 6 give the second four, so their usage differs.
  for (int i = 0; i < 7; ++i)
  {
    Session session;
    session.k = "k" + std::to_string(i);
    session.t = i % 2 ? KEYED_SEEN : KEYED_AWAY;
    session.s = 1'020'000;
    f.data.oturumlar.push_back(session);
  }
  f.address_input = "192.168.1.";
}

// The view is built anew for each frame from the fixture, which stays the one place where state
// lasts between frames.
void home_content() {
  Fixture& f = fixture();
  screens::HomeView view = f.view();
  view.logo = f.logo ? &*f.logo : nullptr;
  screens::home_screen(view);
}

// Passes NOW instead of reading the clock, so a running timer has the same time left in every
// frame and in every run.
void connected_content() {
  Fixture& f = fixture();
  screens::ConnectedView view(f.data.ayarlar, f.selected_monitor, f.rename_input, f.shutdown_open);
  view.board_name = f.board_name;
  view.link = f.link;
  view.mirroring = f.mirroring;
  view.paused = f.paused;
  view.encoder_name = f.encoder_name;
  view.monitors = f.monitors;
  view.transfers = f.transfers;
  view.timer = f.timer;
  view.now = NOW;
  screens::connected_screen(view);
}

void compact_content() {
  Fixture& f = fixture();
  screens::CompactView view(f.data.ayarlar);
  view.board_name = f.board_name;
  // The compact view knows only whether the link is reconnecting; other link kinds all become
  // false here.
  view.reconnecting = f.link == baglanti::LinkStatus::Reconnecting;
  view.paused = f.paused;
  view.timer_shown = f.timer.shown;
  // The seconds are worked out here from the timer and NOW, while the connected view is handed
  // both instead.
  view.seconds_left = timer_display_seconds(timer_remaining(f.timer, NOW));
  screens::compact_view(view);
}

// The draw function of every state in this list. The setups never draw; they set fixture fields,
// and this turns the fields into one frame.
void draw_window() {
  Fixture& f = fixture();
  screens::FrameView frame;
  frame.compact = f.compact;
  frame.scroll = !f.compact;
  // Compact must be tested first: compact() reaches connected() through mirroring(), so both flags
  // are set, and the other order would show the large screen.
  frame.content = f.compact ? compact_content : f.connected ? connected_content : home_content;
  frame.notice = [&] { return f.notice; };
  frame.pairing = [&]() -> std::optional<screens::AddBoardView> {
    if (!f.pairing) return std::nullopt;
    // A copy, so the stored view stays free of pointers. The code, PIN and error it points to live
    // in the static fixture and outlast the call.
    screens::AddBoardView view = *f.pairing;
    view.code = &f.code;
    view.pin = &f.pin;
    view.error = &f.error;
    return view;
  };
  frame.shutdown_open = [&] { return f.shutdown_open; };
  screens::draw_frame(frame);
}

// The dialog over the full home screen.
void dialog(DialogStep step, bool pin_required, std::string code, std::string pin, std::optional<std::string> error) {
  // Fills the home screen first, then lays the dialog's fields over it.
  full_home();
  Fixture& f = fixture();
  screens::AddBoardView view;
  view.label = "Velmira Tahta 12";
  view.step = step;
  view.now = std::chrono::steady_clock::time_point(1h);
  // The deadline is 125 s after a fixed time, so each frame has 2 minutes 5 seconds left.
  view.deadline = view.now + 125s;
  view.pin_required = pin_required;
  f.pairing = view;
  f.code = std::move(code);
  f.pin = std::move(pin);
  f.error = std::move(error);
}

// The monitor whose left edge is 0 counts as primary: with two monitors, Ekran 1 at 0 is primary
// and Ekran 2 at 1920, right beside it, is not.
MonitorInfo monitor(std::string name, std::int32_t left, std::int32_t width, std::int32_t height) {
  MonitorInfo m;
  m.name = std::move(name);
  m.left = left;
  m.width = width;
  m.height = height;
  m.primary = left == 0;
  return m;
}

dosya::FileTransfer transfer(std::string name, dosya::TransferStatus status, std::uint64_t total,
                             std::uint64_t sent) {
  return dosya::FileTransfer{std::move(name), std::move(status), total, sent};
}

// A connected board on one monitor, nothing mirrored, no timer.
void connected(int monitors = 1) {
  // The base of every connected and compact state. It replaces the monitor list, so the count
  // asked for is the count drawn.
  Fixture& f = fixture();
  f.connected = true;
  f.monitors = {monitor("Ekran 1", 0, 1920, 1080)};
  if (monitors > 1) f.monitors.push_back(monitor("Ekran 2", 1920, 1280, 1024));
}

// Uses two monitors, so the mirroring states are built on the same board as bagli-iki-ekran.
void mirroring(bool paused) {
  connected(2);
  Fixture& f = fixture();
  f.mirroring = MirroringStatus{MirroringStatus::Running, {}};
  f.paused = paused;
  f.encoder_name = "İşlemci (OpenH264)";
}

// 65.2 s left: the view shows 01:06.
void timer(bool running) {
  // A running timer is kept as the moment it ends, a paused one as the time it has left. Both
  // branches stand for 65.2 s at NOW: the first sets the deadline to 1 h plus 65.2 s, the second
  // stores 65.2 s itself.
  CountdownTimer& t = fixture().timer;
  t.shown = true;
  t.total = 300s;
  if (running) t.deadline = NOW + 65200ms;
  else t.remaining = 65200ms;
}

// Starts from live mirroring; the other compact states call this first and then change what sets
// them apart.
void compact() {
  mirroring(false);
  fixture().compact = true;
}

// Gives each state the same draw function, so two states can differ only through their setups.
void add(std::string name, std::string description, std::function<void()> setup) {
  shots::add({std::move(name), std::move(description), std::move(setup), draw_window});
}

// The initialiser runs before main and only stores the setups. None of them is called here, as
// they need the GL context that main creates later. The order of the calls is the order in the
// list.
const bool added = [] {
  add("ana-bos", "the home screen with nothing saved, used or found", named_teacher);
  add("ana-ad", "the home screen on a first start: the teacher-name prompt", load_logo);
  add("ana-dolu", "saved boards in every status, a connecting card, an open menu, nearby boards", full_home);
  add("ekle-baglaniyor", "the add-board dialog while the board is asked for a code",
      [] { dialog(DialogStep::connecting, false, "", "", std::nullopt); });
  add("ekle-kod", "the add-board dialog waiting for the code",
      [] { dialog(DialogStep::code_entry, false, "", "", std::nullopt); });
  // Six digits of code and two of PIN, with the error line below, show the dialog with all its
  // text filled in.
  add("ekle-pin", "the add-board dialog with a PIN and a wrong-code line",
      [] { dialog(DialogStep::code_entry, true, "482913", "12", "Kod veya PIN yanlış. Yeniden deneyin."); });
  add("ekle-deneniyor", "the add-board dialog while the code is tried",
      [] { dialog(DialogStep::trying, false, "482913", "", std::nullopt); });
  add("kapat", "the board-shutdown confirmation over the connected board", [] {
    connected();
    fixture().shutdown_open = true;
  });
  add("bagli-ad", "the connected board's card with its rename panel open", [] {
    connected();
    fixture().rename_input = "7-B Sınıfı";
  });
  add("bagli", "a connected board on one monitor: no screen picker", [] { connected(); });
  add("bagli-iki-ekran", "a connected board on two monitors, with the screen picker", [] { connected(2); });
  add("bagli-yansitma", "mirroring: the bar, the encoder line and the green dot", [] { mirroring(false); });
  add("bagli-durdu", "mirroring paused", [] { mirroring(true); });
  add("bagli-kopuk", "the link reconnecting while mirroring", [] {
    mirroring(false);
    fixture().link = baglanti::LinkStatus::Reconnecting;
  });
  add("bagli-sayac", "the timer counting down on the board", [] {
    connected();
    timer(true);
  });
  add("bagli-sayac-durdu", "the timer paused", [] {
    connected();
    timer(false);
  });
  // The list runs from oldest to newest, so the first entry is the one that drops out of six. The
  // empty file has a total of 0, where a share of sent bytes cannot be divided out; the video
  // stands at 21.84 of 52 million bytes, which is 42 %.
  add("bagli-dosyalar", "seven transfers: the newest six in every status", [] {
    connected();
    using dosya::TransferStatus;
    fixture().transfers = {
        transfer("eski-not.txt", {TransferStatus::Done, {}}, 10, 10),
        transfer("ders-1.pptx", {TransferStatus::Done, {}}, 4'000'000, 4'000'000),
        transfer("bos.txt", {TransferStatus::Done, {}}, 0, 0),
        transfer("odev.pdf", {TransferStatus::Failed, dosya::file_rejection_text(3)}, 900'000, 0),
        transfer("deney-videosu.mp4", {TransferStatus::Sending, {}}, 52'000'000, 21'840'000),
        transfer("7-B fen bilgisi dersi deney föyü ve ödev açıklamaları.pdf", {TransferStatus::Queued, {}}, 300'000, 0),
        transfer("çalışma kağıdı.docx", {TransferStatus::Queued, {}}, 120'000, 0),
    };
  });
  add("kucuk", "the compact view while the picture is live", compact);
  add("kucuk-durdu", "the compact view paused", [] {
    compact();
    fixture().paused = true;
  });
  add("kucuk-kopuk", "the compact view while the link reconnects", [] {
    compact();
    fixture().link = baglanti::LinkStatus::Reconnecting;
  });
  add("kucuk-sayac", "the compact view with the timer counting down", [] {
    compact();
    timer(true);
  });
  add("kucuk-uzun-ad", "the compact view of a board with a 200-character name", [] {
    compact();
    // Whole characters of the phrase, over and over, up to 200 of them.
    const std::string phrase = "Atatürk Ortaokulu Fen Bilimleri Laboratuvarı ";
    std::string& name = fixture().board_name;
    // The fixture starts with a board name, which would otherwise stay in front of the 200
    // characters.
    name.clear();
    // Here count counts characters and i counts bytes. The phrase has 45 characters in 47 bytes,
    // so 200 characters are four full rounds and 20 more, 209 bytes in all.
    for (std::size_t i = 0, count = 0; count < 200; ++count) {
      // Copies a character's first byte and then every following byte of the form 10xxxxxx, so no
      // UTF-8 character is cut. The two bytes of "ü" are C3 BC; BC & C0 is 80, so both go in
      // before count moves on.
      do name += phrase[i++ % phrase.size()];
      while ((phrase[i % phrase.size()] & 0xC0) == 0x80);
    }
  });
  add("kucuk-bildirim", "the compact view under a long notice", [] {
    compact();
    fixture().notice = screens::NoticeView{
        "Tahtadan resim kaydedildi: /home/nerin/Resimler/Zerlavo/7-B Sınıfı fen dersi deney düzeneği çizimi.png",
        false};
  });
  // The flag after the text is true for an error and false for information, as the next state
  // shows.
  add("bildirim-hata", "an error notice over the home screen", [] {
    full_home();
    fixture().notice = screens::NoticeView{"Adres geçersiz. Ör. 192.168.1.18", true};
  });
  add("bildirim-bilgi", "an information notice, long enough to wrap", [] {
    full_home();
    fixture().notice = screens::NoticeView{
        "Tahtadan resim kaydedildi: /home/nerin/Resimler/Zerlavo/7-B Sınıfı fen dersi deney düzeneği çizimi.png",
        false};
  });
  // The line break in the text separates the two causes within one notice.
  add("bildirim-kayit", "the start after unreadable stored files: two causes on one notice", [] {
    named_teacher();
    fixture().notice = screens::NoticeView{
        "Kayıtlı bilgiler okunamadı; eski dosya veri.bozuk-20250131T081502Z.json adıyla saklandı.\n"
        "Eşleşme bilgileri okunamadı; kayıtlı tahtaları yeniden eklemeniz gerekecek.",
        true};
  });
  return true;
}();

}  // namespace
