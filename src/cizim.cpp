#include "cizim.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "log.h"
#include "platform/durable_file.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "text.h"

namespace {

// Far more than any counter takes; a larger file reads as 0.
constexpr std::size_t MAX_COUNTER_FILE_BYTES = 64;

// For the log only; the choice itself rests on the separate cpu flag.
std::string_view device_type_name(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "IntegratedGpu";
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "DiscreteGpu";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "VirtualGpu";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "Cpu";
    default: return "Other";
  }
}

// The driver's name where the device can tell it (Vulkan 1.2), else its version number.
std::string driver_name(VkPhysicalDevice device, const VkPhysicalDeviceProperties& properties,
                        std::uint32_t instance_version) {
  // Both checks are needed: the call belongs to instance version 1.1, the driver structure to
  // device version 1.2. The caller passes the version it requested, not the one the loader offers.
  if (instance_version >= VK_API_VERSION_1_1 && properties.apiVersion >= VK_API_VERSION_1_2) {
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceProperties2 both{};
    both.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    both.pNext = &driver;
    vkGetPhysicalDeviceProperties2(device, &both);
    std::string name(driver.driverName, strnlen(driver.driverName, VK_MAX_DRIVER_NAME_SIZE));
    if (!name.empty()) return name;
  }
  // Drivers pack this number in their own ways, so it is logged as a plain decimal.
  return std::to_string(properties.driverVersion);
}

// Uses a short-lived instance just for listing. Without one the list is empty, which makes
// decide_renderer go on to the next back end.
std::vector<GraphicsAdapter> vulkan_adapters() {
  std::uint32_t instance_version = VK_API_VERSION_1_0;
  if (vkEnumerateInstanceVersion(&instance_version) != VK_SUCCESS) instance_version = VK_API_VERSION_1_0;
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Zerlavo";
  // A 1.0 implementation may refuse a higher request, so 1.0 stays 1.0, while a 1.3 loader is
  // asked for 1.1.
  app.apiVersion = std::min<std::uint32_t>(instance_version, VK_API_VERSION_1_1);
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return {};

  std::vector<GraphicsAdapter> adapters;
  std::uint32_t count = 0;
  std::vector<VkPhysicalDevice> devices;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    devices.resize(count);
    // Only negative results are errors. VK_INCOMPLETE is positive, so a list cut short is kept,
    // and the resize below trims it to the count actually written.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) count = 0;
    devices.resize(count);
  }
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    GraphicsAdapter adapter;
    adapter.back_end = "Vulkan";
    adapter.name.assign(properties.deviceName, strnlen(properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    adapter.device_type = device_type_name(properties.deviceType);
    adapter.driver = driver_name(device, properties, app.apiVersion);
    adapter.cpu = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    adapters.push_back(std::move(adapter));
  }
  // The device handles die with the instance; the adapters hold copied strings and outlive it.
  vkDestroyInstance(instance, nullptr);
  return adapters;
}

// An absent, empty or unknown value gives both back ends, Vulkan first. "opengl" is handled before
// this is called.
std::vector<GraphicsBackEnd> candidates_for(const std::optional<std::string>& variable) {
  if (variable == "dx12") return {GraphicsBackEnd::dx12};
  if (variable == "vulkan") return {GraphicsBackEnd::vulkan};
  return {GraphicsBackEnd::vulkan, GraphicsBackEnd::dx12};
}

// Storing 0 means OpenGL lasts for one start: after a counter of 2 the next start reads 0 and
// tries the graphics layer again.
RendererChoice opengl_because(std::string_view reason, const std::function<void(std::uint32_t)>& write_counter) {
  logging::info(RENDERER_LOG_TARGET, "Arayüz OpenGL ile çizilecek: {}", reason);
  write_counter(0);
  return RendererChoice{};
}

}  // namespace

std::string_view display_name(GraphicsBackEnd back_end) {
  return back_end == GraphicsBackEnd::vulkan ? "Vulkan" : "DirectX 12";
}

std::vector<GraphicsAdapter> system_adapters(GraphicsBackEnd back_end) {
  if (back_end == GraphicsBackEnd::vulkan) return vulkan_adapters();
  // A forced "dx12" therefore finds no adapter and ends in OpenGL.
  return {};  // no Direct3D 12 on this platform
}

std::optional<std::filesystem::path> renderer_counter_path() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / "Velmira" / "cizim.txt";
}

// " +7\n" gives 7; "+", "-1" and "4294967296", which overflows, all give 0.
std::uint32_t parse_renderer_counter(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::uint32_t read_renderer_counter() {
  auto path = renderer_counter_path();
  if (!path) return 0;
  auto content = platform::read_whole_file(*path, MAX_COUNTER_FILE_BYTES);
  return content ? parse_renderer_counter(*content) : 0;
}

// The platform calls here return something true on failure. A failed step leaves the old counter
// in place, and a failed replacement also removes the sibling file.
void write_renderer_counter(std::uint32_t value) {
  auto path = renderer_counter_path();
  if (!path) return;
  if (platform::create_private_dirs(path->parent_path())) return;
  std::string digits = std::to_string(value);
  // Written beside it first, so the counter is never seen half written.
  auto sibling = std::filesystem::path(*path).replace_extension("yaziliyor");
  if (platform::write_private_file(sibling, std::span(reinterpret_cast<const std::uint8_t*>(digits.data()),
                                                      digits.size()))) {
    return;
  }
  if (platform::replace_file(sibling, *path)) {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
  }
}

// With no override and starts that keep dying, the counter goes 0 to 1, then 1 to 2; the third
// start reads 2, which is above the limit of 1, and draws with OpenGL. The raise stops at the
// 32-bit maximum, since wrapping to 0 would forget the crashes.
RendererChoice decide_renderer(const std::optional<std::string>& variable, std::uint32_t counter,
                               const AdapterProbe& probe, const std::function<void(std::uint32_t)>& write_counter) {
  if (variable == "opengl") return opengl_because("ZERLAVO_CIZIM ayarı", write_counter);
  // Any non-empty override skips this check, so a forced back end is tried however high the
  // counter is.
  if ((!variable || variable->empty()) && counter > RENDERER_CRASH_LIMIT)
    return opengl_because("önceki açılışlarda Vulkan/DirectX 12 ile pencere açılamadı", write_counter);
  // Raised before anything is tried; cleared once the window has drawn.
  write_counter(counter == std::numeric_limits<std::uint32_t>::max() ? counter : counter + 1);
  for (GraphicsBackEnd back_end : candidates_for(variable)) {
    bool chosen = false;
    for (const GraphicsAdapter& adapter : probe(back_end)) {
      logging::info(RENDERER_LOG_TARGET, "{} ekran kartı: {} ({}, sürücü {})", adapter.back_end, adapter.name,
                    adapter.device_type, adapter.driver);
      // A software device does not qualify a back end. The first real card settles it and ends the
      // listing; only the back end is returned, not the card.
      if (!adapter.cpu) {
        chosen = true;
        break;
      }
    }
    if (chosen) {
      logging::info(RENDERER_LOG_TARGET, "Arayüz {} ile çizilecek", display_name(back_end));
      return RendererChoice{Renderer::graphics_layer, back_end, true};
    }
  }
  return opengl_because("Vulkan ve DirectX 12 destekleyen ekran kartı yok", write_counter);
}

RendererChoice choose_renderer(const AdapterProbe& probe) {
  return decide_renderer(platform::env_text(RENDERER_VARIABLE), read_renderer_counter(), probe,
                         write_renderer_counter);
}
