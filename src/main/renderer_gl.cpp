// The window drawn by the toolkit's OpenGL 3 back end.
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdint>

#include "main/renderer.h"

namespace {

class GlRenderer final : public WindowRenderer {
 public:
  explicit GlRenderer(GLFWwindow* window) : window_(window) {}
  ~GlRenderer() override {
    // Goes first: a Texture destroyed later finds the pointer expired and makes no GL call.
    alive_.reset();
    ImGui_ImplOpenGL3_Shutdown();
  }

  std::expected<void, std::string> new_frame() override {
    ImGui_ImplOpenGL3_NewFrame();
    return {};
  }

  std::expected<void, std::string> render(ImDrawData* draw_data) override {
    int width = 0, height = 0;
    // The size in pixels, which differs from the window's own units on a scaled screen.
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
    glfwSwapBuffers(window_);
    return {};
  }

  std::optional<Texture> load_texture(const RgbaImage& image) override {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows follow each other without padding, whatever alignment was set before.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    // Held weakly, so a texture that outlives the renderer does not keep the flag alive.
    std::weak_ptr<bool> alive = alive_;
    // The GL name travels inside the ImTextureID and is turned back into a GLuint when the texture
    // is released.
    return Texture(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)), image.width, image.height,
                   [alive](ImTextureID texture) {
                     if (alive.expired()) return;
                     GLuint name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
                     glDeleteTextures(1, &name);
                   });
  }

 private:
  GLFWwindow* window_;
  // While set, the GL context stands and textures may be deleted.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::expected<std::unique_ptr<WindowRenderer>, std::string> start_gl_renderer(GLFWwindow* window) {
  // The swap interval and the back end's start both act on the current context, so this comes
  // first. With interval 1, glfwSwapBuffers in render keeps pace with the screen.
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  if (!ImGui_ImplOpenGL3_Init("#version 130")) return std::unexpected("OpenGL 3 çizicisi başlatılamadı");
  return std::make_unique<GlRenderer>(window);
}
