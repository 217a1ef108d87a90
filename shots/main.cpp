// vedovizi-shots: draws one fixture state at a given window size with a
// frozen clock and writes the picture as PNG. Runs under any X server
// (scripts/shot.sh starts a private Xvfb).
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gorunum/gorunum_internal.h"
#include "states.h"

namespace {

// Enough frames for measured layouts and opened popups to settle.
constexpr int FRAMES = 8;
constexpr float FRAME_TIME = 1.0f / 60.0f;

int usage() {
  std::fprintf(stderr,
               "kullanım: vedovizi-shots DURUM ÇIKTI.png [GENİŞLİKxYÜKSEKLİK]\n"
               "          vedovizi-shots --list\n");
  return 2;
}

const shots::ShotState* find_state(const std::string& name) {
  for (const auto& state : shots::states())
    if (state.name == name) return &state;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& state : shots::states()) std::printf("%s\t%s\n", state.name.c_str(), state.description.c_str());
    return 0;
  }
  if (args.size() < 2 || args.size() > 3) return usage();
  const shots::ShotState* state = find_state(args[0]);
  if (!state) {
    std::fprintf(stderr, "bilinmeyen durum: %s\n", args[0].c_str());
    return 2;
  }
  int width = 1000, height = 720;
  if (args.size() == 3 && std::sscanf(args[2].c_str(), "%dx%d", &width, &height) != 2) return usage();
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return usage();

  if (!glfwInit()) {
    std::fprintf(stderr, "GLFW başlatılamadı\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(width, height, "Zerlavo", nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "pencere açılamadı\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;  // as in the window
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;  // no keys are pressed here
  ImGui_ImplOpenGL3_Init("#version 130");
  gorunum::install_fonts();
  // The frozen clock: a fixed day, and frames of a fixed length.
  using namespace std::chrono;
  gorunum::set_today(2026y / January / 5d);
  if (state->setup) state->setup();

  int fb_width = 0, fb_height = 0;
  glfwGetFramebufferSize(window, &fb_width, &fb_height);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(fb_width) * fb_height * 4);
  for (int frame = 0; frame < FRAMES; ++frame) {
    glfwPollEvents();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(static_cast<float>(fb_width) / width, static_cast<float>(fb_height) / height);
    io.DeltaTime = FRAME_TIME;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    state->draw();
    ImGui::Render();
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame == FRAMES - 1) {
      glFinish();
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, fb_width, fb_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glfwSwapBuffers(window);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();

  // GL rows run bottom-up; PNG rows top-down. Alpha is made opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  stbi_flip_vertically_on_write(1);
  if (!stbi_write_png(args[1].c_str(), fb_width, fb_height, 4, pixels.data(), fb_width * 4)) {
    std::fprintf(stderr, "yazılamadı: %s\n", args[1].c_str());
    return 1;
  }
  std::printf("%s\n", args[1].c_str());
  return 0;
}

// The software GL driver leaves allocations behind at exit that a sanitizer
// build would report as ours; only such a build reads this.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
