// Xvfb started by fork and exec on a display number of its own; ready once
// its lock file names it and it answers.
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace testing_support {

// Owns the connection that drawing, pointer and monitor calls share. It is closed together with
// the structure, so an early return leaves no connection open.
struct Xvfb::Client {
  Display* display = nullptr;
  ~Client() {
    if (display) XCloseDisplay(display);
  }
};

namespace {

// Looks for an executable file in each folder of PATH, so that a missing Xvfb is told apart from
// one that fails to start.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // An end of string counts as a last separator: for "/a:/b" the starts are 0 and 3, then 6, which
  // is past the size of 5 and ends the loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string lock_file(int display) { return "/tmp/.X" + std::to_string(display) + "-lock"; }

// Starts Xvfb on `display`; its pid once it is ready, -1 when it ended first
// (another server has the number).
int try_display(int display, const Xvfb::Options& options) {
  std::string name = ":" + std::to_string(display);
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                       std::to_string(options.depth);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // No -displayfd: with it Xvfb takes no lock file.
    execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit leaves out the exit handlers and buffered output copied
    // from the parent, which then sees an ended child and gets -1.
    _exit(127);
  }
  // A busy machine may take long to start a server; the limit ends only a hung one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG makes this a glance, not a wait. An ended child is reaped by it, so nothing is left
    // to kill or collect.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    if (display_ready(display, pid)) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The second wait may block, since SIGKILL cannot be ignored; it keeps the killed server from
  // staying as a zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

bool display_unlocked(int display) {
  std::ifstream lock(lock_file(display));
  if (!lock) return true;
  // A server that was killed leaves its lock behind; one that starts on the
  // number takes such a lock over, as Xvfb does with a holder that is gone.
  long holder = 0;
  // Signal 0 only asks whether the process exists. ESRCH means it is gone; a live server of
  // another user gives EPERM and keeps its number. A lock file without a readable positive number
  // also counts as taken.
  return lock >> holder && holder > 0 && ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == ESRCH;
}

// A number is this server's alone once its lock file names it.
bool display_ready(int display, int pid) {
  std::ifstream lock(lock_file(display));
  long holder = 0;
  // Two starters may race for one number. The loser finds the winner's pid here and so does not
  // mistake the other server for its own.
  if (!(lock >> holder) || holder != pid) return false;
  Display* probe = XOpenDisplay((":" + std::to_string(display)).c_str());
  if (!probe) return false;
  XCloseDisplay(probe);
  return true;
}

// Tries the numbers in turn and leaves each server that starts to the returned object, whose
// destructor ends it and puts DISPLAY back.
std::expected<std::unique_ptr<Xvfb>, XvfbError> Xvfb::start(Options options) {
  if (!on_path("Xvfb")) return std::unexpected(XvfbError{XvfbFailure::not_installed, "Xvfb is not installed"});
  for (int display = kFirstTestDisplay; display <= kLastTestDisplay; ++display) {
    if (!display_unlocked(display)) continue;
    int pid = try_display(display, options);
    if (pid < 0) continue;  // taken meanwhile by another test, or a failure: try the next
    auto server = std::unique_ptr<Xvfb>(new Xvfb);
    server->pid_ = pid;
    server->display_ = ":" + std::to_string(display);
    // The old value is copied before setenv, which may make the pointer from getenv invalid.
    if (const char* old = std::getenv("DISPLAY")) {
      server->had_display_ = true;
      server->old_display_ = old;
    }
    setenv("DISPLAY", server->display_.c_str(), 1);
    server->client_ = std::make_unique<Client>();
    server->client_->display = XOpenDisplay(server->display_.c_str());
    // Returning here destroys the half-built server object, which ends the process just started
    // and restores DISPLAY.
    if (!server->client_->display)
      return std::unexpected(XvfbError{XvfbFailure::failed, "cannot connect to " + server->display_});
    return server;
  }
  return std::unexpected(XvfbError{XvfbFailure::failed, "no display number from :" + std::to_string(kFirstTestDisplay) +
                                                             " to :" + std::to_string(kLastTestDisplay) + " worked"});
}

// Each side is given as pixels/millimetres, then the offset: "640/170x480/127+800+0" is 640 x 480
// pixels at (800, 0). A failure drops the server with the pointer that holds it.
std::expected<std::unique_ptr<Xvfb>, XvfbError> Xvfb::start_with_two_monitors() {
  auto x = start({1600, 900, 24});
  if (!x) return x;
  if (!(*x)->xrandr({"--setmonitor", "B", "640/170x480/127+800+0", "none"}) ||
      !(*x)->xrandr({"--setmonitor", "A", "800/212x900/238+0+0", "screen"}))
    return std::unexpected(XvfbError{XvfbFailure::failed, "xrandr --setmonitor failed"});
  (*x)->move_pointer(100, 800);
  return x;
}

// The connection is closed while the server still runs; Xlib would end the test process on finding
// the server gone.
Xvfb::~Xvfb() {
  client_.reset();
  if (had_display_)
    setenv("DISPLAY", old_display_.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (pid_ > 0) end_server(pid_);
}

void Xvfb::put_image(int x, int y, int width, int height, std::span<const std::uint8_t> bgra) {
  Display* d = client_->display;
  // A 2 x 2 picture needs 16 bytes. The widening comes first, so the product is not computed in
  // int.
  if (bgra.size() < static_cast<std::size_t>(width) * height * 4) throw std::invalid_argument("put_image: too short");
  int screen = DefaultScreen(d);
  // XDestroyImage frees the data, so the image gets a copy of its own.
  auto* data = static_cast<char*>(std::malloc(bgra.size()));
  std::memcpy(data, bgra.data(), bgra.size());
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, data, width, height,
                               32, width * 4);
  if (!image) throw std::runtime_error("XCreateImage failed");
  // Least significant byte first puts blue at the lowest address of each 32-bit pixel, which
  // matches BGRA input whatever the host's own order.
  image->byte_order = LSBFirst;
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, x, y, width, height);
  XFreeGC(d, gc);
  XDestroyImage(image);
  XSync(d, False);
}

void Xvfb::move_pointer(int x, int y) {
  Display* d = client_->display;
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  // XSync returns once the server has handled the request, so a position read afterwards already
  // includes this move.
  XSync(d, False);
}

Xvfb::PointerState Xvfb::pointer() {
  Display* d = client_->display;
  Window root_return, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y, (mask & Button1Mask) != 0};
}

void Xvfb::set_solid_pointer(int width, int height, int hot_x, int hot_y, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
  Display* d = client_->display;
  Window root = DefaultRootWindow(d);
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes a row. With every bit set in both
  // source and mask, each pixel is opaque and has the foreground colour.
  std::vector<char> bits(static_cast<std::size_t>((width + 7) / 8) * height, static_cast<char>(0xff));
  Pixmap source = XCreateBitmapFromData(d, root, bits.data(), width, height);
  Pixmap mask = XCreateBitmapFromData(d, root, bits.data(), width, height);
  XColor foreground{}, background{};
  // X colours have 16 bits a channel; 257 stretches the full range, as 255 * 257 = 65535.
  foreground.red = static_cast<unsigned short>(r * 257);
  foreground.green = static_cast<unsigned short>(g * 257);
  foreground.blue = static_cast<unsigned short>(b * 257);
  foreground.flags = DoRed | DoGreen | DoBlue;
  background.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(d, source, mask, &foreground, &background, hot_x, hot_y);
  XDefineCursor(d, root, cursor);
  // The server keeps the cursor while the root window uses it, so the client's name for it can be
  // given up now.
  XFreeCursor(d, cursor);
  XFreePixmap(d, source);
  XFreePixmap(d, mask);
  XSync(d, False);
}

bool Xvfb::xrandr(const std::vector<std::string>& arguments) {
  auto result = run_program("/usr/bin/xrandr", arguments, {{"DISPLAY", display_}});
  return result.exit_code == 0;
}

bool Xvfb::replace_monitor(const std::string& name, int x, int y, int width, int height,
                           const std::string& output) {
  Display* d = client_->display;
  Window root = DefaultRootWindow(d);
  // Zero stands for no output, both while searching and when no name was given.
  RROutput on = 0;
  if (!output.empty()) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
    for (int i = 0; resources && i < resources->noutput && on == 0; ++i) {
      XRROutputInfo* info = XRRGetOutputInfo(d, resources, resources->outputs[i]);
      if (info && output == info->name) on = resources->outputs[i];
      if (info) XRRFreeOutputInfo(info);
    }
    if (resources) XRRFreeScreenResources(resources);
    // An output that was asked for but is not there fails before the server is changed.
    if (on == 0) return false;
  }
  const Atom atom = XInternAtom(d, name.c_str(), False);
  // The output array is allocated with the structure, so its length has to be settled here, before
  // the entry is filled in.
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, on != 0 ? 1 : 0);
  monitor->name = atom;
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = width / 4;  // about 100 dots an inch
  monitor->mheight = height / 4;
  if (on != 0) monitor->outputs[0] = on;
  // A refused request is told by the monitors afterwards, not by ending the test.
  auto old_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XGrabServer(d);
  XRRDeleteMonitor(d, root, atom);
  XRRSetMonitor(d, root, monitor);
  XUngrabServer(d);
  // This round trip brings in errors from both requests while the quiet handler is still set.
  // Restored earlier, the previous handler would receive them.
  XSync(d, False);
  XSetErrorHandler(old_handler);
  XRRFreeMonitors(monitor);
  int count = 0;
  XRRMonitorInfo* now = XRRGetMonitors(d, root, True, &count);
  bool taken = false;
  // The monitor counts as taken only with the same name and all four numbers; a refused change
  // leaves no such entry.
  for (int i = 0; now && i < count; ++i)
    taken = taken || (now[i].name == atom && now[i].x == x && now[i].y == y && now[i].width == width &&
                      now[i].height == height);
  if (now) XRRFreeMonitors(now);
  return taken;
}

}  // namespace testing_support
