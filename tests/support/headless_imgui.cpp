#include "support/headless_imgui.h"

namespace testing_support {

std::optional<Texture> HeadlessUiContext::load_texture(std::string_view name, const RgbaImage& image) {
  textures[std::string(name)] = image;
  ++live_textures;
  return Texture(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(textures.size())), image.width,
                 image.height, [this](ImTextureID) { --live_textures; });
}

HeadlessImGui::HeadlessImGui(ImVec2 display_size) : context_(ImGui::CreateContext()) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Keys are mapped to themselves: tests press ImGuiKey_ values directly.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  if (!io.Fonts->IsBuilt()) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  }
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(context_); }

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

void HeadlessImGui::set_display_size(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }
void HeadlessImGui::move_mouse(ImVec2 position) { ImGui::GetIO().MousePos = position; }
void HeadlessImGui::mouse_button(bool down, int button) { ImGui::GetIO().MouseDown[button] = down; }
void HeadlessImGui::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key] = down; }
void HeadlessImGui::add_text(const char* utf8) { ImGui::GetIO().AddInputCharactersUTF8(utf8); }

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
