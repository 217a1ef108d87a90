// What the connected-board screen and the compact view ask for, carried out
// after drawing: mirroring, the compact view, files and the board's timer.
#include <algorithm>

#include <fmt/format.h>

#include "log.h"
#include "main/app.h"
#include "main/app_internal.h"
#include "platform/file_dialog.h"
#include "secure/messages.h"

using namespace baglanti;

namespace {

constexpr const char* FILE_DIALOG_TITLE = "Tahtaya gönderilecek dosyalar";

}  // namespace

void App::handle_action(UiAction requested) {
  if (!requested) return;
  std::string_view id = *requested;
  if (id == action::MIRROR) {
    start_mirroring();
  } else if (id == action::STOP) {
    stop_mirroring_and_sound();
    leave_compact_view();
  } else if (id == action::RESTART) {
    stop_mirroring_and_sound();
    leave_compact_view();
    start_mirroring();
  } else if (id == action::PAUSE) {
    if (active && active->mirroring) {
      MirroringHandle& mirroring = *active->mirroring;
      mirroring.set_state(mirroring.state() == MIRROR_LIVE ? MIRROR_PAUSED : MIRROR_LIVE);
    }
  } else if (id == action::SOUND) {
    if (active && active->mirroring) replace_sound_capture(false);
  } else if (id == action::CHOOSE_FILES) {
    open_file_dialog();
  } else if (id.starts_with("timer-")) {
    timer_action(id);
  } else if (id == action::DISCONNECT) {
    disconnect_board();
  }
}

void App::refresh_monitors() {
  monitors_listed_ = now_();
  std::vector<MonitorInfo> listed = list_monitors_();
  if (listed == monitors) return;
  std::size_t selected = 0;
  if (selected_monitor < monitors.size()) {
    const MonitorInfo& was = monitors[selected_monitor];
    // Without RandR monitors the one monitor has no name: its place tells it.
    auto same = std::find_if(listed.begin(), listed.end(), [&](const MonitorInfo& m) {
      return was.id.empty() ? m.id.empty() && m.left == was.left && m.top == was.top : m.id == was.id;
    });
    if (same != listed.end()) selected = static_cast<std::size_t>(same - listed.begin());
  }
  monitors = std::move(listed);
  selected_monitor = selected;
}

void App::start_mirroring() {
  if (selected_monitor >= monitors.size()) {
    set_notice_str("Yansıtılacak ekran bulunamadı.", true);
    return;
  }
  MonitorInfo monitor = monitors[selected_monitor];
  if (!active) return;
  // The old worker ends first: it posts its MSG_VIDEO_STOP as it ends, and
  // the new one's first send writes what was posted before, so the STOP
  // reaches the board before the new stream's MSG_VIDEO_FORMAT, which it
  // would end otherwise.
  active->mirroring.reset();
  active->mirroring =
      start_mirroring_worker(active->link, std::move(monitor), screen_rect, repaint_callback(ctx), mirroring_options_);
  if (data.ayarlar.ses) replace_sound_capture(true);
  enter_compact_view();
}

void App::stop_mirroring_and_sound() {
  if (!active) return;
  active->mirroring.reset();
  stop_sound_capture();
}

void App::replace_sound_capture(bool log_failure) {
  if (!active) return;
  std::optional<ses::AudioCapture> capture;
  if (data.ayarlar.ses) {
    auto started = ses::start_audio_capture(active->link);
    if (started) {
      capture = std::move(*started);
    } else if (log_failure) {
      logging::warn(APP_TARGET, "Ses yakalanamadı: {}", started.error());
    }
  }
  active->audio = std::move(capture);  // the old capture stops here, after the new one started
}

void App::stop_sound_capture() {
  if (active) active->audio.reset();
}

void App::enter_compact_view() {
  if (compact_view) return;
  compact_view = true;
  ctx->set_inner_size(COMPACT_WINDOW_SIZE);
  ctx->set_always_on_top(true);
}

void App::leave_compact_view() {
  if (!compact_view) return;
  compact_view = false;
  ctx->set_always_on_top(false);
  ctx->set_inner_size(MAIN_WINDOW_SIZE);
}

void App::timer_action(std::string_view id) {
  if (id == action::TIMER_START) {
    // The duration picked on the presets is stored now, connected or not.
    std::uint32_t seconds = data.ayarlar.sayac_sn;
    save_data(data);
    if (!active) return;
    CountdownTimer& timer = active->timer;
    timer.remaining = timer.total = std::chrono::seconds(seconds);
    timer.deadline = now_() + std::chrono::seconds(seconds);
    timer.shown = true;
    send_timer_state();
    return;
  }
  if (!active) return;
  CountdownTimer& timer = active->timer;
  if (id == action::TIMER_STOP) {
    timer.shown = false;
  } else if (id == action::TIMER_PLUS) {
    timer.total += TIMER_PLUS_STEP;
    if (timer.deadline) *timer.deadline += TIMER_PLUS_STEP;
    else timer.remaining += TIMER_PLUS_STEP;
  } else if (id == action::TIMER_PAUSE) {
    timer.remaining = timer_remaining(timer, now_());
    timer.deadline.reset();
  } else if (id == action::TIMER_RESUME) {
    timer.deadline = now_() + timer.remaining;
  } else {
    return;
  }
  send_timer_state();
}

void App::send_timer_state() {
  post_message(*active->link, secure::MSG_TIMER_STATUS, encode_timer_state(active->timer, now_()));
}

// The dialog waits on a job thread, so the window goes on drawing (and the
// board's messages are handled) while it is open.
void App::open_file_dialog() {
  if (!active || file_dialog_) return;
  JobSlot<FileChoice> slot;
  auto choose = choose_files_ ? choose_files_ : [](const std::string& title) {
    return platform::choose_files_to_open(title);
  };
  spawn_detached([choose = std::move(choose), slot, ctx = ctx] {
    slot.put(choose(FILE_DIALOG_TITLE));
    ctx->request_repaint();
  });
  file_dialog_ = FileDialog{slot, active->link};
}

void App::take_chosen_files() {
  if (!file_dialog_) return;
  auto choice = file_dialog_->slot.take();
  if (!choice) return;
  auto link = file_dialog_->link.lock();
  file_dialog_.reset();
  if (!*choice) {
    set_notice(fmt::format("Dosya seçme penceresi açılamadı: {}", choice->error()));
    return;
  }
  if ((*choice)->empty()) return;
  // Files chosen for a board that has gone meanwhile are not sent to another.
  if (!active || active->link != link) {
    set_notice_str("Dosya göndermek için önce bir tahtaya bağlanın.", true);
    return;
  }
  for (const auto& path : **choice) dosya::enqueue_file(active->files, path);
}
