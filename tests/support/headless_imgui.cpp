/*
 * Drives Dear ImGui frames with simulated input and records the texts each frame draws. The input
 * setters only change ImGuiIO, and nothing reacts until a frame runs NewFrame, the draw function
 * and Render, so each action here is a setter followed by a frame. UiFixture wraps those frames
 * with a text recorder, finds controls by label in the last recording, and aims the mouse or focus
 * at the rectangle or id found there. Each recorded frame replaces that recording, so DrawnText
 * pointers from the lookups hold only until the next one.
 */
#include "support/headless_imgui.h"

namespace testing_support {

// The callback captures this, so the context must outlive every texture that may still call it.
// The image stays in `textures` after the callback runs; only the live count goes down.
std::optional<Texture> HeadlessUiContext::load_texture(std::string_view name, const RgbaImage& image) {
  textures[std::string(name)] = image;
  ++live_textures;
  return Texture(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(textures.size())), image.width,
                 image.height, [this](ImTextureID) { --live_textures; });
}

HeadlessImGui::HeadlessImGui(ImVec2 display_size) : context_(ImGui::CreateContext()) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // With no ini file, window positions are neither read from nor written to the working directory,
  // so one test's layout can't reach another.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Keys are mapped to themselves: tests press ImGuiKey_ values directly.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  // GetTexDataAsRGBA32 is called for its side effect: it builds the atlas, which NewFrame
  // requires. The pixels themselves are not used.
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  }
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(context_); }

// The context is made current first, because another one may have been constructed or framed since
// the last call. The atlas is checked again as fonts can be added after construction, as UiFixture
// does.
void HeadlessImGui::frame(const std::function<void()>& draw, float delta) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = delta;
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
}

// These setters write to whichever context is current; constructing a HeadlessImGui or calling
// frame() makes its own context current.
void HeadlessImGui::set_display_size(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }
void HeadlessImGui::move_mouse(ImVec2 position) { ImGui::GetIO().MousePos = position; }
void HeadlessImGui::mouse_button(bool down, int button) { ImGui::GetIO().MouseDown[button] = down; }
void HeadlessImGui::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key] = down; }
void HeadlessImGui::add_text(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

// ImGui finds clicks by comparing the button state of successive frames. Setting it down and up
// again before a single frame would show no change, so each state gets its own frame.
void HeadlessImGui::click(ImVec2 position, const std::function<void()>& draw) {
  move_mouse(position);
  frame(draw);
  mouse_button(true);
  frame(draw);
  mouse_button(false);
  frame(draw);
}

void HeadlessImGui::press_key(ImGuiKey k, const std::function<void()>& draw) {
  key(k, true);
  frame(draw);
  key(k, false);
  frame(draw);
}

}  // namespace testing_support

#include <imgui_internal.h>

#include <cfloat>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

// The middle of the control's rectangle: corners (10, 20) and (110, 40) give (60, 30).
ImVec2 centre_of(const gorunum::DrawnText& control) {
  return ImVec2((control.item_min.x + control.item_max.x) / 2, (control.item_min.y + control.item_max.y) / 2);
}

// Far from every control.
const ImVec2 MOUSE_AWAY{-FLT_MAX, -FLT_MAX};

}  // namespace

void in_window(const std::function<void()>& content) {
  // Position and size apply to the next Begin, so they must be set before it. End is called
  // whatever Begin returns, as ImGui requires.
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("pencere", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  if (content) content();
  ImGui::End();
}

// The base class has to create the context before fonts can be installed in it. The mouse starts
// off the display so that no control is hovered in the first frames.
UiFixture::UiFixture(std::function<void()> draw, ImVec2 display_size, bool install_look)
    : HeadlessImGui(display_size), draw_(std::move(draw)) {
  if (install_look) gorunum::install_fonts();
  move_mouse(MOUSE_AWAY);
}

// The recorder is a global pointer into this object, so it is cleared before the object's members
// go away.
UiFixture::~UiFixture() { gorunum::set_text_recorder(nullptr); }

// The recorder is attached only while the frame is drawn. `after_draw` runs after the draw
// function but before Render, for calls that need an open ImGui frame. The texts move to last_
// only when the frame is complete.
void UiFixture::frame_recorded(const std::function<void()>& after_draw) {
  recording_.texts.clear();
  gorunum::set_text_recorder(&recording_);
  frame([&] {
    if (draw_) draw_();
    if (after_draw) after_draw();
  });
  gorunum::set_text_recorder(nullptr);
  last_.texts = std::move(recording_.texts);
}

// Does the same recording as frame_recorded() but with a chosen time step. With `frames` at 0
// nothing is drawn and the last recording stays.
void UiFixture::run(int frames, float delta) {
  for (int i = 0; i < frames; ++i) {
    ImGui::GetIO().DeltaTime = delta;
    recording_.texts.clear();
    gorunum::set_text_recorder(&recording_);
    frame(draw_, delta);
    gorunum::set_text_recorder(nullptr);
    last_.texts = std::move(recording_.texts);
  }
}

std::vector<std::string> UiFixture::shown_texts() const {
  std::vector<std::string> out;
  for (const auto& t : last_.texts)
    if (!t.text.empty()) out.push_back(t.text);
  return out;
}

bool UiFixture::shows(std::string_view text) const { return find_text(text) != nullptr; }

// Matches the whole text, not a part of it, and returns the first in drawing order. The pointer
// leads into last_ and is good until the next recorded frame.
const gorunum::DrawnText* UiFixture::find_text(std::string_view text) const {
  for (const auto& t : last_.texts)
    if (t.text == text) return &t;
  return nullptr;
}

// Plain texts have an empty `control` and are passed over, so a caption with the same words as a
// button is not taken for it. A field matches by its current text or its hint.
const gorunum::DrawnText* UiFixture::control(std::string_view label) const {
  for (const auto& t : last_.texts)
    if (!t.control.empty() && (t.text == label || (t.control == "field" && t.hint == label))) return &t;
  return nullptr;
}

std::vector<const gorunum::DrawnText*> UiFixture::controls(std::string_view kind) const {
  std::vector<const gorunum::DrawnText*> out;
  for (const auto& t : last_.texts)
    if (t.control == kind) out.push_back(&t);
  return out;
}

// Reports a test failure without stopping the test, so a reference must still be returned; the
// static empty record serves for that.
const gorunum::DrawnText& UiFixture::need(std::string_view label) const {
  static const gorunum::DrawnText nothing{};
  const gorunum::DrawnText* found = control(label);
  if (!found) {
    ADD_FAILURE() << "no control labelled \"" << label << "\" on the screen";
    return nothing;
  }
  return *found;
}

void UiFixture::click_control(const gorunum::DrawnText& target) {
  gorunum::DrawnText copy = target;  // the recording is replaced by each frame
  move_mouse(centre_of(copy));
  frame_recorded();
  mouse_button(true);
  frame_recorded();
  mouse_button(false);
  frame_recorded();
  // A popup opened by the click is measured in its first frame and drawn in the next.
  frame_recorded();
}

void UiFixture::click(std::string_view label) { click_control(need(label)); }

void UiFixture::hover(std::string_view label) { hover_control(need(label)); }

void UiFixture::hover_control(const gorunum::DrawnText& target) {
  gorunum::DrawnText copy = target;
  move_mouse(centre_of(copy));
  frame_recorded();
  // The second frame draws with the hover state that the first one left behind.
  frame_recorded();
}

void UiFixture::drag_release(std::string_view label, ImVec2 away) { drag_release_control(need(label), away); }

// Five frames: over the control, pressed, dragged off, dragged back, released. With the default
// `away` of (40, 0), a control centred at (60, 30) sees the mouse go to (100, 30) and return.
void UiFixture::drag_release_control(const gorunum::DrawnText& target, ImVec2 away) {
  gorunum::DrawnText copy = target;
  ImVec2 centre = centre_of(copy);
  move_mouse(centre);
  frame_recorded();
  mouse_button(true);
  frame_recorded();
  move_mouse(ImVec2(centre.x + away.x, centre.y + away.y));
  frame_recorded();
  move_mouse(centre);
  frame_recorded();
  mouse_button(false);
  frame_recorded();
}

void UiFixture::focus(std::string_view label) { focus_control(need(label)); }

// A record with id 0 has nothing to focus and is ignored. The mouse is moved off first so that
// hovering doesn't mix with focus. The focus calls run inside the frame, after the window has been
// drawn, and a second frame shows the result.
void UiFixture::focus_control(const gorunum::DrawnText& target) {
  gorunum::DrawnText copy = target;
  if (copy.id == 0) return;
  move_mouse(MOUSE_AWAY);
  frame_recorded([&] {
    ImGuiWindow* window = ImGui::FindWindowByID(copy.window);
    if (!window) return;
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(copy.id, window);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // SetFocusID alone doesn't make the focus visible: the highlight must be on, and mouse hover
    // is held off as it is during keyboard navigation.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  });
  frame_recorded();
}

// Ctrl is set before the key goes down and held until the key's release has been seen, so the
// press is read as a shortcut. The last frame lets the widgets see Ctrl released.
void UiFixture::press(ImGuiKey k, bool ctrl) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = ctrl;
  key(k, true);
  frame_recorded();
  key(k, false);
  frame_recorded();
  io.KeyCtrl = false;
  frame_recorded();
}

// The click gives the field focus; the characters wait in ImGui's input queue until the next frame
// hands them to the focused field.
void UiFixture::type_into(std::string_view hint, std::string_view text) {
  click(hint);
  add_text(std::string(text).c_str());
  frame_recorded();
}

void UiFixture::paste(std::string_view text) {
  ImGui::SetClipboardText(std::string(text).c_str());
  press(ImGuiKey_V, true);
}

}  // namespace testing_support
