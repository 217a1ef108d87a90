// The application record: everything the window shows and acts on, the
// connection and pairing state, and the operations the screens call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "baglanti/baglanti.h"
#include "baglanti/link.h"
#include "clock.h"
#include "codec.h"
#include "dokunma.h"
#include "dosya.h"
#include "ekran/capture.h"
#include "ekran/mirroring.h"
#include "kesif.h"
#include "main/timer.h"
#include "main/ui_action.h"
#include "main/ui_context.h"
#include "ses.h"
#include "veri/veri.h"

inline constexpr std::chrono::seconds NOTICE_LIFETIME{8};
inline constexpr std::chrono::milliseconds REPAINT_INTERVAL{250};
// How often a connected window looks at the monitors again (the desktop
// does not tell of every change).
inline constexpr std::chrono::milliseconds MONITOR_LOOK_INTERVAL{1000};
inline constexpr const char* DEFAULT_TEACHER_NAME = "Öğretmen";
inline constexpr const char* APP_TARGET = "zerlavo_vedovizi";

// Milliseconds since 1970-01-01 UTC (0 before that).
using WallClock = std::function<std::uint64_t()>;
std::uint64_t system_wall_ms();

struct Notice {
  std::string text;
  bool is_error = false;
  std::chrono::steady_clock::time_point shown_at;
};

// The outcome of a job thread, handed to the UI thread. Copies share one
// value; empty means the job still runs. Whoever lets go last releases a
// value nobody took (closing any connection in it).
template <typename T>
class JobSlot {
 public:
  JobSlot() : state_(std::make_shared<State>()) {}
  void put(T value) const {
    std::lock_guard guard(state_->lock);
    state_->value.emplace(std::move(value));
  }
  std::optional<T> take() const {
    std::lock_guard guard(state_->lock);
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  struct State {
    std::mutex lock;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

using ConnectResult = std::expected<baglanti::EstablishedLink, baglanti::ConnectError>;
using PairingRequestResult = std::expected<baglanti::PendingPairing, baglanti::ConnectError>;
// The pending pairing comes back with the result, so a wrong code can be tried again on it.
struct PairingTryResult {
  baglanti::PendingPairing pending;
  ConnectResult result;
};

struct ConnectAttempt {
  std::string board_id;
  JobSlot<ConnectResult> slot;
};

namespace pairing_step {
struct Connecting {
  JobSlot<PairingRequestResult> slot;
  // Cuts the request short when the dialog closes before it ends.
  std::shared_ptr<baglanti::ConnectCancel> cancel = std::make_shared<baglanti::ConnectCancel>();
};
struct CodeEntry {
  std::chrono::steady_clock::time_point deadline;
  baglanti::PendingPairing pending;
};
struct Trying {
  std::chrono::steady_clock::time_point deadline;  // kept from CodeEntry
  JobSlot<PairingTryResult> slot;
  bool pin_required = false;
  // A handle of the job's connection, so a cancel can cut its blocked read
  // short instead of waiting out the read time-out.
  secure::Socket cancel_handle;
};
struct Idle {};
}  // namespace pairing_step
using PairingStep = std::variant<pairing_step::Connecting, pairing_step::CodeEntry, pairing_step::Trying,
                                 pairing_step::Idle>;

// The add-board dialog while it is open.
struct PairingDialog {
  std::string label;
  std::string code;
  std::string pin;
  std::optional<std::string> error;
  PairingStep step = pairing_step::Idle{};
};

// Everything that belongs to the one connected board.
struct ActiveBoard {
  std::shared_ptr<baglanti::BoardLink> link;
  std::string board_id;
  std::string board_name;
  // The running mirroring; dropping it stops the worker and joins it.
  std::optional<MirroringHandle> mirroring;
  // The running sound capture; dropping it stops the capture and its sender.
  std::optional<ses::AudioCapture> audio;
  dosya::FileSender files;
  std::optional<std::string> rename_input;
  CountdownTimer timer;
  std::uint64_t connected_at_ms = 0;  // wall clock, the usage record's start
  std::chrono::steady_clock::time_point connected_at;  // measures the usage record's length
  std::uint32_t seen_reconnects = 0;
  bool touch_forwarding = false;
  bool shutdown_confirm_open = false;
};

// What the file dialog gave: the chosen paths (none when cancelled), or why
// no dialog could be shown.
using FileChoice = std::expected<std::vector<std::filesystem::path>, std::string>;

// Where the application's clocks, workers and network come from. The
// program uses the defaults; tests hand in their own.
struct AppOptions {
  MonotonicClock now;  // empty: the steady clock
  WallClock wall_now;  // empty: the system clock
  // Its hotspot address is also the last place every saved board is tried.
  DiscoveryOptions discovery;
  // Where the codec library is fetched from at start; none: not prepared.
  std::optional<CodecSource> codec;
  baglanti::LinkTiming link_timing;
  dosya::FileTiming file_timing;
  // The clock and codec of every mirroring this application starts.
  MirroringOptions mirroring;
  // The touch worker's rhythm and devices.
  dokunma::TouchOptions touch;
  // Plays a board key command's chord (virtual-key codes, pressed in order,
  // released in reverse); empty: key commands are not played.
  std::function<void(const std::vector<std::uint16_t>&)> send_key_chord;
  // Shows the file dialog with this title and waits for it, on a job
  // thread; empty: the system's dialog.
  std::function<FileChoice(const std::string& title)> choose_files;
  // The monitors the screen picker offers; empty: the desktop's.
  MonitorLister list_monitors;
};

// What the window toolkit calls every frame, in this order.
class FrameClient {
 public:
  virtual ~FrameClient() = default;
  virtual void logic() = 0;
  virtual void update() = 0;
};

class App final : public FrameClient {
 public:
  App(UiContextHandle ctx, AppOptions options);
  // Disconnects the board first (recording its usage).
  ~App() override;

  void logic() override;
  void update() override;

  void set_notice(std::string text);
  void set_notice_str(std::string_view text, bool is_error);

  // Opens the add-board dialog and asks the board at `address` for a code.
  void start_pairing(std::string label, const secure::SocketAddress& address);
  // The dialog's submit: tries the typed code (only in the code-entry step).
  void submit_pairing_code();
  // The dialog's cancel: closes it at once and shuts the connection of the
  // step it was in, so a running job ends promptly and leaves nothing open.
  void cancel_pairing_dialog();
  // Connects to a stored board with its stored key.
  void connect_saved_board(const std::string& board_id);
  // Adopts a new connection; a board still connected is disconnected first.
  // False when the pairing it brought could not be stored.
  bool on_connected(baglanti::EstablishedLink link, std::string board_id);
  // Ends the connection; `error` becomes the notice.
  void disconnect_board(std::optional<std::string> error = std::nullopt);

  // Carries out the action a screen stored in this drawing pass; none and
  // ids nobody knows do nothing.
  void handle_action(UiAction action);
  // Mirrors the selected monitor to the connected board, in the compact view.
  void start_mirroring();
  // The monitors as the desktop has them now; the selection stays on its
  // monitor wherever it is listed (the first when it is gone).
  void refresh_monitors();
  // The compact view: 320 x 330 above every window; left: 1000 x 720 at the normal level.
  void enter_compact_view();
  void leave_compact_view();

  std::chrono::steady_clock::time_point now() const { return now_(); }
  std::uint64_t wall_now_ms() const { return wall_now_(); }

  UiContextHandle ctx;
  Data data;
  std::vector<Key> keys;
  Discovery discovery;
  std::optional<Texture> logo_texture;
  std::vector<MonitorInfo> monitors;
  // The mirrored monitor's rectangle, shared with the touch worker and every mirroring.
  ScreenRectHandle screen_rect = std::make_shared<SharedScreenRect>();
  // Where board touches go: the touch worker, which ends when this is dropped.
  Sender<baglanti::TouchEvent> touch_sender;
  std::optional<ActiveBoard> active;
  std::optional<ConnectAttempt> connect_attempt;
  std::optional<PairingDialog> pairing;
  std::optional<Notice> notice;
  std::optional<std::string> teacher_name_input;
  std::string address_input;
  std::optional<std::string> open_menu_board;
  std::size_t selected_monitor = 0;
  std::uint32_t frame_count = 0;
  bool compact_view = false;
  bool capture_excluded = false;  // the one attempt to keep the window out of captures was made
  bool window_in_capture = true;  // the window shows in screen captures, and so on the board

 private:
  void take_connect_result();
  void advance_pairing();
  void on_pairing_result(PairingDialog& dialog, pairing_step::Trying trying, PairingTryResult value);
  void handle_board_events(bool& mirror_closed, std::vector<baglanti::Image>& images);
  void resync_after_resume();
  void save_images(std::vector<baglanti::Image>& images);
  void take_dropped_files();
  void expire_notice();
  void forward_touches();
  baglanti::LinkStatus check_mirroring(bool mirror_closed);
  void stop_mirroring_and_sound();
  // Sound capture, for the running mirroring: a new one when the setting is
  // on, none when off, the old one dropped after the new one started.
  // `log_failure`: a capture that cannot start is logged.
  void replace_sound_capture(bool log_failure);
  void stop_sound_capture();
  void timer_action(std::string_view id);
  void send_timer_state();
  void open_file_dialog();
  void take_chosen_files();
  // What the stored-data module has to tell the teacher (a file that could
  // not be read or saved): each text once a run, added to a notice set in
  // the same frame rather than hiding it. True when a notice was set.
  bool show_stored_notices();

  // The file dialog while it is open, and the link it was opened for.
  struct FileDialog {
    JobSlot<FileChoice> slot;
    std::weak_ptr<baglanti::BoardLink> link;
  };

  // The screen the last frame showed.
  enum class Screen { none, home, board, compact };
  Screen shown_screen_ = Screen::none;

  MonotonicClock now_;
  WallClock wall_now_;
  IpAddress hotspot_address_;
  baglanti::LinkTiming link_timing_;
  dosya::FileTiming file_timing_;
  std::function<void(const std::vector<std::uint16_t>&)> send_key_chord_;
  MirroringOptions mirroring_options_;
  std::function<FileChoice(const std::string& title)> choose_files_;
  MonitorLister list_monitors_;
  std::chrono::steady_clock::time_point monitors_listed_{};
  std::optional<FileDialog> file_dialog_;
  std::set<std::string> stored_notices_shown_;
  std::uint64_t frame_serial_ = 0;   // counts the calls of logic()
  std::uint64_t notice_serial_ = 0;  // the frame in which `notice` was set
};

// Builds the application for the window; never fails.
std::unique_ptr<App> create_app(UiContextHandle ctx, AppOptions options = {});

// The stored teacher name without surrounding white space; "Öğretmen" when blank.
std::string teacher_display_name(std::string_view name);
// Every key of the board removed, the rest in order.
void remove_board_keys(std::vector<Key>& keys, const std::string& board_id);
