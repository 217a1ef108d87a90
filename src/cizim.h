// Which renderer draws the window, decided once per start from the override
// variable, the renderer crash counter and the graphics adapters that each
// back end of the graphics layer reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* RENDERER_VARIABLE = "ZERLAVO_CIZIM";
// A counter above this makes the next start draw with OpenGL.
inline constexpr std::uint32_t RENDERER_CRASH_LIMIT = 1;
inline constexpr const char* RENDERER_LOG_TARGET = "zerlavo_vedovizi::cizim";

enum class Renderer { opengl, graphics_layer };
enum class GraphicsBackEnd { vulkan, dx12 };

// "Vulkan", "DirectX 12".
std::string_view display_name(GraphicsBackEnd back_end);

struct RendererChoice {
  Renderer renderer = Renderer::opengl;
  // With the graphics layer: the one back end it may use; none with OpenGL.
  std::optional<GraphicsBackEnd> back_end;
  // With the graphics layer: the low-power adapter is asked for.
  bool low_power = true;

  bool operator==(const RendererChoice&) const = default;
};

// One adapter as a back end's instance lists it.
struct GraphicsAdapter {
  std::string back_end;  // the back end's own name for itself
  std::string name;
  std::string device_type;
  std::string driver;
  bool cpu = false;  // a CPU (software) device
};

// The adapters of one back end in the order it gives them; empty when the
// back end has no instance here (DirectX 12 never has on this platform).
using AdapterProbe = std::function<std::vector<GraphicsAdapter>(GraphicsBackEnd)>;
std::vector<GraphicsAdapter> system_adapters(GraphicsBackEnd back_end);

// The local application-data folder's "Velmira"/"cizim.txt"; none without that folder.
std::optional<std::filesystem::path> renderer_counter_path();
// The counter in `text`: trimmed, an optional "+", then an unsigned 32-bit
// decimal; 0 for anything else.
std::uint32_t parse_renderer_counter(std::string_view text);
// 0 when the file is missing, unreadable or does not hold a counter.
std::uint32_t read_renderer_counter();
// Replaces the file with the decimal text; failures are ignored.
void write_renderer_counter(std::uint32_t value);

// The choice for the variable's value (none when it is absent or not valid
// text), the counter as read and the adapters `probe` reports. Each value to
// store in the counter goes to `write_counter`, in order: a raise always
// before the first probe, so a start that dies probing or drawing leaves it
// raised. Logs every adapter seen and the choice.
RendererChoice decide_renderer(const std::optional<std::string>& variable, std::uint32_t counter,
                               const AdapterProbe& probe, const std::function<void(std::uint32_t)>& write_counter);

// The same for this process: the environment, the counter file and `probe`.
RendererChoice choose_renderer(const AdapterProbe& probe = system_adapters);
