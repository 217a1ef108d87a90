// Screenshot states of the window's screens: the home screen empty and
// full, the add-board dialog in each step, the shutdown confirmation, the
// connected board's card and both kinds of notice.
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

const std::string KEYED_SEEN = "0123456789abcdef0123456789abcdef";
const std::string KEYED_AWAY = "11112222333344445555666677778888";
const std::string UNKEYED_SEEN = "aaaabbbbccccddddeeeeffff00001111";
const std::string UNKEYED_AWAY = "9999888877776666555544443333aaaa";
const std::string NEARBY = "fedcba9876543210fedcba9876543210";

// Everything the states draw from; one per program run.
struct Fixture : screens::HomeState {
  std::optional<Texture> logo;
  std::optional<screens::NoticeView> notice;
  std::optional<screens::AddBoardView> pairing;
  std::string code, pin;
  std::optional<std::string> error;
  std::optional<std::string> rename_input;
  bool shutdown_open = false;
  bool connected = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The logo as a GL texture, as the window loads it.
void load_logo() {
  auto image = decode_rgba8_png(embedded_logo_png());
  if (!image) return;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image->pixels.data());
  fixture().logo.emplace(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id)), image->width, image->height,
                         [](ImTextureID) {});
}

DiscoveredBoard found_board(const std::string& id, std::string name, std::uint8_t last) {
  DiscoveredBoard board;
  board.id = id;
  board.name = std::move(name);
  board.port = SERVICE_PORT;
  board.ip = IpAddress::v4(192, 168, 1, last);
  return board;
}

Board saved_board(const std::string& id, std::string name) {
  Board board;
  board.id = id;
  board.ad = std::move(name);
  board.adresler = {"192.168.1.20"};
  return board;
}

void named_teacher() {
  load_logo();
  fixture().data.vedovizi.ad = "Nerin Öğretmen";
}

void full_home() {
  named_teacher();
  Fixture& f = fixture();
  f.data.tahtalar = {saved_board(KEYED_SEEN, "7-B Sınıfı"), saved_board(KEYED_AWAY, "Fen Laboratuvarı"),
                     saved_board(UNKEYED_SEEN, "Müzik Odası"), saved_board(UNKEYED_AWAY, "Kütüphane")};
  f.keys = {Key{KEYED_SEEN, std::string(32, 'a'), std::string(64, 'b')},
            Key{KEYED_AWAY, std::string(32, 'c'), std::string(64, 'd')}};
  f.found = {found_board(KEYED_SEEN, "7-B Sınıfı", 20), found_board(UNKEYED_SEEN, "Müzik Odası", 31),
             found_board(NEARBY, "Velmira Tahta 12", 44)};
  f.connecting_board = KEYED_AWAY;
  f.open_menu_board = UNKEYED_AWAY;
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

void home_content() {
  Fixture& f = fixture();
  screens::HomeView view = f.view();
  view.logo = f.logo ? &*f.logo : nullptr;
  screens::home_screen(view);
}

void connected_content() {
  Fixture& f = fixture();
  screens::ConnectedView view("7-B Sınıfı", f.rename_input, f.shutdown_open);
  screens::connected_screen(view);
}

void draw_window() {
  Fixture& f = fixture();
  screens::FrameView frame;
  frame.content = f.connected ? connected_content : home_content;
  frame.notice = [&] { return f.notice; };
  frame.pairing = [&]() -> std::optional<screens::AddBoardView> {
    if (!f.pairing) return std::nullopt;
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
  full_home();
  Fixture& f = fixture();
  screens::AddBoardView view;
  view.label = "Velmira Tahta 12";
  view.step = step;
  view.now = std::chrono::steady_clock::time_point(1h);
  view.deadline = view.now + 125s;
  view.pin_required = pin_required;
  f.pairing = view;
  f.code = std::move(code);
  f.pin = std::move(pin);
  f.error = std::move(error);
}

void add(std::string name, std::string description, std::function<void()> setup) {
  shots::add({std::move(name), std::move(description), std::move(setup), draw_window});
}

const bool added = [] {
  add("ana-bos", "the home screen with nothing saved, used or found", named_teacher);
  add("ana-ad", "the home screen on a first start: the teacher-name prompt", load_logo);
  add("ana-dolu", "saved boards in every status, a connecting card, an open menu, nearby boards", full_home);
  add("ekle-baglaniyor", "the add-board dialog while the board is asked for a code",
      [] { dialog(DialogStep::connecting, false, "", "", std::nullopt); });
  add("ekle-kod", "the add-board dialog waiting for the code",
      [] { dialog(DialogStep::code_entry, false, "", "", std::nullopt); });
  add("ekle-pin", "the add-board dialog with a PIN and a wrong-code line",
      [] { dialog(DialogStep::code_entry, true, "482913", "12", "Kod veya PIN yanlış. Yeniden deneyin."); });
  add("ekle-deneniyor", "the add-board dialog while the code is tried",
      [] { dialog(DialogStep::trying, false, "482913", "", std::nullopt); });
  add("kapat", "the board-shutdown confirmation over the connected board", [] {
    load_logo();
    fixture().connected = true;
    fixture().shutdown_open = true;
  });
  add("bagli-ad", "the connected board's card with its rename panel open", [] {
    fixture().connected = true;
    fixture().rename_input = "7-B Sınıfı";
  });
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
  return true;
}();

}  // namespace
