// Placeholder worker: ends at once as Failed until the real one is in.
#include "ekran/mirroring.h"

#include <utility>

struct MirroringHandle::Cells {
  std::atomic<bool> stop{false};
  std::atomic<std::uint8_t> state{MIRROR_LIVE};
  mutable std::mutex lock;
  MirroringStatus status;
  std::string encoder_name;
};

MirroringHandle::MirroringHandle(std::shared_ptr<Cells> cells, std::thread thread)
    : cells_(std::move(cells)), thread_(std::move(thread)) {}
MirroringHandle::MirroringHandle(MirroringHandle&&) noexcept = default;
MirroringHandle& MirroringHandle::operator=(MirroringHandle&& other) noexcept {
  if (this != &other) {
    stop_mirroring_worker(*this);
    cells_ = std::move(other.cells_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}
MirroringHandle::~MirroringHandle() { stop_mirroring_worker(*this); }

std::uint8_t MirroringHandle::state() const { return cells_ ? cells_->state.load() : MIRROR_LIVE; }
void MirroringHandle::set_state(std::uint8_t state) {
  if (cells_) cells_->state.store(state);
}

MirroringHandle start_mirroring_worker(std::shared_ptr<baglanti::BoardLink>, MonitorInfo monitor,
                                       ScreenRectHandle screen_rect, RepaintCallback repaint, MirroringOptions) {
  auto cells = std::make_shared<MirroringHandle::Cells>();
  if (screen_rect) screen_rect->set({monitor.left, monitor.top, monitor.width, monitor.height});
  cells->status = {MirroringStatus::Failed, "yansıtma henüz yok"};
  if (repaint) repaint();
  return MirroringHandle(std::move(cells), std::thread());
}

void stop_mirroring_worker(MirroringHandle& handle) {
  if (!handle.cells_) return;
  handle.cells_->stop.store(true);
  if (handle.thread_.joinable()) handle.thread_.join();
}

MirroringStatus mirroring_status(const MirroringHandle& handle) {
  std::lock_guard guard(handle.cells()->lock);
  return handle.cells()->status;
}

std::string mirroring_encoder_name(const MirroringHandle& handle) {
  std::lock_guard guard(handle.cells()->lock);
  return handle.cells()->encoder_name;
}
