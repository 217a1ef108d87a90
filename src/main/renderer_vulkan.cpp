// The window drawn by the toolkit's Vulkan back end. That back end draws only
// its own font texture; commands with a picture of ours are drawn here, with
// a pipeline of our own, from inside its command stream.
#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_vulkan.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "main/renderer.h"
// Compiled at build time from shaders/texture.{vert,frag}.
#include "texture_frag.h"
#include "texture_vert.h"

namespace {

// Given to the swapchain helper and to the back end alike; the two must agree.
constexpr std::uint32_t MIN_IMAGE_COUNT = 2;
// How many pictures the descriptor pool has room for at one time; releasing one gives its set
// back.
constexpr std::uint32_t TEXTURE_SETS = 64;

// For example failed("vkCreateDevice", -3) gives "Vulkan: vkCreateDevice başarısız (-3)".
std::string failed(std::string_view call, VkResult result) {
  return "Vulkan: " + std::string(call) + " başarısız (" + std::to_string(static_cast<int>(result)) + ")";
}

// The first failure the toolkit's back end reports about its own calls.
std::atomic<int> backend_failure{VK_SUCCESS};
// Errors are negative in Vulkan; positive results are mere statuses and are passed over. The
// exchange succeeds only while success is stored, so later errors do not cover the first. start()
// clears it and render() reads it after each presented frame.
void note_backend_result(VkResult result) {
  int none = VK_SUCCESS;
  if (result < 0) backend_failure.compare_exchange_strong(none, result);
}

// Lower is chosen first.
int adapter_rank(VkPhysicalDeviceType type, bool low_power) {
  // With low_power an integrated adapter ranks 0 and a discrete one 1; without it the two swap.
  // Unknown kinds come after virtual ones but still before a software renderer.
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return low_power ? 0 : 1;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return low_power ? 1 : 0;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}

// The Vulkan objects behind one Texture. A null handle means not made yet, which lets release()
// clean up a picture that was only half built.
struct TexturePicture {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
};

// Lives in three stages: start() makes everything once, then new_frame() and render() alternate,
// and the destructor takes down whatever exists. The handles begin as null and the flags as false,
// so destruction also works after a start() that stopped halfway. Pictures of ours travel through
// the toolkit as descriptor sets in its texture ids.
class VulkanRenderer final : public WindowRenderer {
 public:
  VulkanRenderer(GLFWwindow* window, bool low_power) : window_(window), low_power_(low_power) {}
  ~VulkanRenderer() override;

  std::expected<void, std::string> start();
  std::expected<void, std::string> new_frame() override;
  std::expected<void, std::string> render(ImDrawData* draw_data) override;
  std::optional<Texture> load_texture(const RgbaImage& image) override;

 private:
  std::expected<void, std::string> create_device();
  std::expected<void, std::string> create_picture_pipeline();
  std::expected<void, std::string> upload_fonts();
  std::expected<void, std::string> rebuild_swapchain();
  // Records `record` into a one-time command buffer, runs it and waits.
  std::expected<void, std::string> run_once(const std::function<void(VkCommandBuffer)>& record);
  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const;
  void release(TexturePicture& picture);
  // Turns the commands that show a picture of ours into calls of draw_picture.
  void route_pictures(ImDrawData* draw_data);
  static void draw_picture(const ImDrawList* list, const ImDrawCmd* command);

  // Not owned; it must outlive the renderer, which asks it for its size in every frame.
  GLFWwindow* window_;
  bool low_power_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  // One family serves both drawing and presenting, so images never change owner between queues.
  std::uint32_t queue_family_ = 0;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  // Shared: the toolkit's back end takes its font set from it, load_texture one set for each
  // picture.
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkCommandPool upload_pool_ = VK_NULL_HANDLE;
  // The toolkit's window helper keeps the swapchain, the render pass and the per-frame command
  // buffers, fences and semaphores here.
  ImGui_ImplVulkanH_Window wd_;
  // Set once the helper has been called, even if it made no swapchain; from then on the surface is
  // destroyed through the helper.
  bool swapchain_made_ = false;
  bool backend_started_ = false;
  bool fonts_uploaded_ = false;
  // The swapchain no longer fits the window. It stays set until a rebuild has been done, and no
  // frame is drawn meanwhile.
  bool rebuild_ = false;

  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;

  // While a frame is recorded: its command buffer, its draw data and where
  // each list's vertices and indices start in the back end's buffers.
  VkCommandBuffer recording_ = VK_NULL_HANDLE;
  ImDrawData* drawing_ = nullptr;
  std::unordered_map<const ImDrawList*, std::pair<std::uint32_t, std::int32_t>> bases_;

  // While set, the device stands and textures may be released.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The order is fixed by what each step needs: the surface needs the instance, the swapchain needs
// the device and the surface, and both the back end and the picture pipeline need the render pass
// that comes with the swapchain. On an error the objects made so far stay in the members for the
// destructor.
std::expected<void, std::string> VulkanRenderer::start() {
  if (!glfwVulkanSupported()) return std::unexpected("Vulkan bu sistemde kullanılamıyor");
  if (auto made = create_device(); !made) return made;
  if (VkResult r = glfwCreateWindowSurface(instance_, window_, nullptr, &surface_); r != VK_SUCCESS)
    return std::unexpected(failed("glfwCreateWindowSurface", r));
  // The adapter was chosen before a surface existed, by GLFW's general answer; this asks again for
  // the surface really in use.
  VkBool32 presents = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(physical_, queue_family_, surface_, &presents);
  if (!presents) return std::unexpected("Vulkan: ekran kartı bu pencereye çizemiyor");

  wd_.Surface = surface_;
  // Colours as written, with no sRGB conversion: the same values OpenGL shows.
  const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                              VK_FORMAT_R8G8B8_UNORM};
  // The formats are listed in order of preference, all of them UNORM.
  wd_.SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(physical_, surface_, formats, IM_ARRAYSIZE(formats),
                                                            VK_COLORSPACE_SRGB_NONLINEAR_KHR);
  VkPresentModeKHR modes[] = {VK_PRESENT_MODE_FIFO_KHR};  // waits for the screen, as OpenGL's swap interval 1
  wd_.PresentMode = ImGui_ImplVulkanH_SelectPresentMode(physical_, surface_, modes, IM_ARRAYSIZE(modes));
  // The render pass then clears to white by itself when it begins, so render() needs no clear
  // command.
  wd_.ClearEnable = true;
  wd_.ClearValue.color = {{1.0f, 1.0f, 1.0f, 1.0f}};
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  // The variable is shared by the whole process, so a failure left by an earlier renderer must not
  // count against this one.
  backend_failure = VK_SUCCESS;
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr, width, height,
                                         MIN_IMAGE_COUNT);
  swapchain_made_ = true;
  if (wd_.Swapchain == VK_NULL_HANDLE || wd_.ImageCount == 0)
    return std::unexpected("Vulkan: takas zinciri kurulamadı");

  ImGui_ImplVulkan_InitInfo info{};
  info.Instance = instance_;
  info.PhysicalDevice = physical_;
  info.Device = device_;
  info.QueueFamily = queue_family_;
  info.Queue = queue_;
  info.DescriptorPool = descriptor_pool_;
  // The picture pipeline is made for the same subpass and sample count; both must match, since its
  // draws are recorded inside the back end's.
  info.Subpass = 0;
  info.MinImageCount = MIN_IMAGE_COUNT;
  info.ImageCount = wd_.ImageCount;
  info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
  info.CheckVkResultFn = note_backend_result;
  if (!ImGui_ImplVulkan_Init(&info, wd_.RenderPass)) return std::unexpected("Vulkan çizicisi başlatılamadı");
  backend_started_ = true;
  if (auto made = create_picture_pipeline(); !made) return made;
  // Some of the back end's calls report only through note_backend_result, so its return value
  // alone does not show that all went well.
  if (int r = backend_failure.load(); r != VK_SUCCESS)
    return std::unexpected(failed("ImGui_ImplVulkan_Init", static_cast<VkResult>(r)));
  return {};
}

// Makes the instance, picks an adapter and one queue family, then makes the device, its queue and
// the two pools. No surface exists yet, so whether a family can present is asked of GLFW.
std::expected<void, std::string> VulkanRenderer::create_device() {
  std::uint32_t extension_count = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&extension_count);
  if (!extensions) return std::unexpected("Vulkan: pencere için gereken eklentiler yok");
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Zerlavo";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &app;
  create.enabledExtensionCount = extension_count;
  create.ppEnabledExtensionNames = extensions;
  if (VkResult r = vkCreateInstance(&create, nullptr, &instance_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateInstance", r));

  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count > 0) vkEnumeratePhysicalDevices(instance_, &count, devices.data());
  // The second call may report fewer adapters than the first; the surplus entries would be null
  // handles.
  devices.resize(count);
  // The preferred kind of adapter first, among those that can draw.
  int best_rank = 1 << 30;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
    for (std::uint32_t i = 0; i < family_count; ++i) {
      // The family must both draw and present. An adapter with no such family is left out, however
      // good its rank.
      if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (!glfwGetPhysicalDevicePresentationSupport(instance_, device, i)) continue;
      int rank = adapter_rank(properties.deviceType, low_power_);
      // Strictly lower, so of two adapters with the same rank the one listed first stays chosen.
      if (rank < best_rank) {
        best_rank = rank;
        physical_ = device;
        queue_family_ = i;
      }
      // The first fitting family of an adapter is enough; its rank would be the same for the
      // others.
      break;
    }
  }
  if (physical_ == VK_NULL_HANDLE) return std::unexpected("Vulkan: bu pencereye çizebilen ekran kartı yok");

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = queue_family_;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo device{};
  device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device.queueCreateInfoCount = 1;
  device.pQueueCreateInfos = &queue;
  device.enabledExtensionCount = 1;
  device.ppEnabledExtensionNames = device_extensions;
  if (VkResult r = vkCreateDevice(physical_, &device, nullptr, &device_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateDevice", r));
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

  // One set for the toolkit's fonts, the rest for our pictures.
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, TEXTURE_SETS + 1};
  VkDescriptorPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Lets release() give back a single set; without this flag sets could only be freed by resetting
  // the whole pool.
  pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool.maxSets = TEXTURE_SETS + 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  if (VkResult r = vkCreateDescriptorPool(device_, &pool, nullptr, &descriptor_pool_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateDescriptorPool", r));

  VkCommandPoolCreateInfo commands{};
  commands.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // run_once frees each buffer right after use, so the pool is told they are short-lived.
  commands.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  commands.queueFamilyIndex = queue_family_;
  if (VkResult r = vkCreateCommandPool(device_, &commands, nullptr, &upload_pool_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateCommandPool", r));
  return {};
}

// Builds the sampler, the layouts and the pipeline that draw_picture binds. It reads the toolkit's
// own vertex format, so the vertex and index buffers the back end has already bound serve for the
// pictures too.
std::expected<void, std::string> VulkanRenderer::create_picture_pipeline() {
  VkSamplerCreateInfo sampler{};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.maxAnisotropy = 1.0f;
  if (VkResult r = vkCreateSampler(device_, &sampler, nullptr, &sampler_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateSampler", r));

  // One combined image and sampler at binding 0, read by the fragment shader; load_texture writes
  // each picture's set to this layout.
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set{};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set.bindingCount = 1;
  set.pBindings = &binding;
  if (VkResult r = vkCreateDescriptorSetLayout(device_, &set, nullptr, &set_layout_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreateDescriptorSetLayout", r));

  // Sixteen bytes: scale x, scale y, shift x and shift y, which draw_picture fills for each
  // picture.
  VkPushConstantRange placement{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  VkPipelineLayoutCreateInfo layout{};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &set_layout_;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &placement;
  if (VkResult r = vkCreatePipelineLayout(device_, &layout, nullptr, &pipeline_layout_); r != VK_SUCCESS)
    return std::unexpected(failed("vkCreatePipelineLayout", r));

  auto module = [this](const std::uint32_t* code, std::size_t bytes, VkShaderModule& out) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = bytes;
    info.pCode = code;
    return vkCreateShaderModule(device_, &info, nullptr, &out);
  };
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
  // The first failure is kept in `made` and not returned at once, so that the code below still
  // reaches the point where the shader modules are destroyed.
  VkResult made = module(texture_vert, sizeof texture_vert, vertex);
  if (made == VK_SUCCESS) made = module(texture_frag, sizeof texture_frag, fragment);

  std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";

  // The toolkit's vertex: position, texture coordinate, colour as four bytes.
  VkVertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  // The offsets come from the struct itself. With the toolkit's standard ImDrawVert they are 0, 8
  // and 16. The UNORM format turns colour bytes from 0 to 255 into values from 0 to 1.
  std::array<VkVertexInputAttributeDescription, 3> attributes{{
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(ImDrawVert, col))},
  }};
  VkPipelineVertexInputStateCreateInfo input{};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &vertex_binding;
  input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  input.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are fixed here; the rectangles are dynamic state that draw_picture sets.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Nothing is culled, so the winding of the toolkit's triangles does not matter.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Straight alpha over what is drawn, as the toolkit blends.
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  // A black texel with alpha 0.25 over white gives 0 × 0.25 + 1 × 0.75 = 0.75 in each colour.
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  // Alpha itself is not weighted by alpha: 0.25 over an opaque ground gives 0.25 + 1 × 0.75 = 1,
  // so the ground stays opaque.
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blending{};
  blending.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // With both dynamic, a resized window needs no new pipeline.
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo pipeline{};
  pipeline.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pipeline.stageCount = static_cast<std::uint32_t>(stages.size());
  pipeline.pStages = stages.data();
  pipeline.pVertexInputState = &input;
  pipeline.pInputAssemblyState = &assembly;
  pipeline.pViewportState = &viewport;
  pipeline.pRasterizationState = &raster;
  pipeline.pMultisampleState = &multisample;
  pipeline.pDepthStencilState = &depth;
  pipeline.pColorBlendState = &blending;
  pipeline.pDynamicState = &dynamic;
  pipeline.layout = pipeline_layout_;
  pipeline.renderPass = wd_.RenderPass;  // later render passes of the window are compatible with it
  pipeline.subpass = 0;
  if (made == VK_SUCCESS) made = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &pipeline, nullptr, &pipeline_);
  // The modules are needed only while the pipeline is being made, so they go whether or not that
  // worked.
  if (vertex) vkDestroyShaderModule(device_, vertex, nullptr);
  if (fragment) vkDestroyShaderModule(device_, fragment, nullptr);
  if (made != VK_SUCCESS) return std::unexpected(failed("vkCreateGraphicsPipelines", made));
  return {};
}

// Takes things down against the order of their making. The device must be idle first, since frames
// may still be running, and the back end must shut down before the descriptor pool that its font
// set came from. The device goes after all that was made from it, the instance last of all.
VulkanRenderer::~VulkanRenderer() {
  // First of all, so that textures destroyed from now on leave the device alone.
  alive_.reset();
  if (device_) vkDeviceWaitIdle(device_);
  if (backend_started_) ImGui_ImplVulkan_Shutdown();
  if (device_) {
    if (pipeline_) vkDestroyPipeline(device_, pipeline_, nullptr);
    if (pipeline_layout_) vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
    if (set_layout_) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
    if (sampler_) vkDestroySampler(device_, sampler_, nullptr);
    if (swapchain_made_) ImGui_ImplVulkanH_DestroyWindow(instance_, device_, &wd_, nullptr);
    if (upload_pool_) vkDestroyCommandPool(device_, upload_pool_, nullptr);
    if (descriptor_pool_) vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  // The window helper destroys the surface with the swapchain.
  if (surface_ && !swapchain_made_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

// Meant for rare uploads: it stalls until the queue is empty. In return the caller may free what
// the commands used as soon as it returns, as upload_fonts and load_texture do.
std::expected<void, std::string> VulkanRenderer::run_once(const std::function<void(VkCommandBuffer)>& record) {
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = upload_pool_;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (VkResult r = vkAllocateCommandBuffers(device_, &allocate, &commands); r != VK_SUCCESS)
    return std::unexpected(failed("vkAllocateCommandBuffers", r));
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkResult r = vkBeginCommandBuffer(commands, &begin);
  if (r == VK_SUCCESS) {
    // Runs inside this call, so the callback may refer to the caller's locals.
    record(commands);
    r = vkEndCommandBuffer(commands);
  }
  if (r == VK_SUCCESS) {
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
  }
  if (r == VK_SUCCESS) r = vkQueueWaitIdle(queue_);
  // Reached after a failure too, so the buffer goes back to the pool in every case.
  vkFreeCommandBuffers(device_, upload_pool_, 1, &commands);
  if (r != VK_SUCCESS) return std::unexpected(failed("vkQueueSubmit", r));
  return {};
}

std::expected<void, std::string> VulkanRenderer::upload_fonts() {
  auto ran = run_once([](VkCommandBuffer commands) { ImGui_ImplVulkan_CreateFontsTexture(commands); });
  // The upload buffer is no longer needed, because run_once has already waited for the copy; it is
  // dropped after a failed run as well.
  ImGui_ImplVulkan_DestroyFontUploadObjects();
  return ran;
}

// The fonts go up once, in the first frame, and must be there before the back end draws. After a
// failure the flag stays false.
std::expected<void, std::string> VulkanRenderer::new_frame() {
  if (!fonts_uploaded_) {
    // The application bakes its fonts after the renderer started, before its first frame.
    if (auto uploaded = upload_fonts(); !uploaded) return uploaded;
    fonts_uploaded_ = true;
  }
  ImGui_ImplVulkan_NewFrame();
  return {};
}

// Makes a swapchain of the window's present size, along with new frames and semaphores in wd_. For
// a minimised window it reports success but leaves rebuild_ as it was; render() then skips the
// frame.
std::expected<void, std::string> VulkanRenderer::rebuild_swapchain() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  if (width <= 0 || height <= 0) return {};  // minimised: nothing to draw on
  ImGui_ImplVulkan_SetMinImageCount(MIN_IMAGE_COUNT);
  ImGui_ImplVulkanH_CreateOrResizeWindow(instance_, physical_, device_, &wd_, queue_family_, nullptr, width, height,
                                         MIN_IMAGE_COUNT);
  // The indices belonged to the old frames and semaphores, so they start over with the new ones.
  wd_.FrameIndex = 0;
  wd_.SemaphoreIndex = 0;
  rebuild_ = false;
  if (wd_.Swapchain == VK_NULL_HANDLE) return std::unexpected("Vulkan: takas zinciri yeniden kurulamadı");
  return {};
}

// One frame: rebuild if needed, acquire an image, record, submit, present. Two semaphores keep the
// order on the graphics card: `acquired` holds drawing back until the image is free, `completed`
// holds presenting back until drawing is done. An outdated swapchain is no error; it only marks a
// rebuild for the next frame.
std::expected<void, std::string> VulkanRenderer::render(ImDrawData* draw_data) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  // Catches a change of size even when Vulkan has not reported the swapchain as out of date.
  if (rebuild_ || width != wd_.Width || height != wd_.Height) {
    if (auto rebuilt = rebuild_swapchain(); !rebuilt) return rebuilt;
  }
  if (width <= 0 || height <= 0 || rebuild_) return {};

  // Chosen by a counter of their own, because the image's index is known only after the acquire
  // call that needs the semaphore.
  VkSemaphore acquired = wd_.FrameSemaphores[wd_.SemaphoreIndex].ImageAcquiredSemaphore;
  VkSemaphore completed = wd_.FrameSemaphores[wd_.SemaphoreIndex].RenderCompleteSemaphore;
  VkResult r = vkAcquireNextImageKHR(device_, wd_.Swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &wd_.FrameIndex);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    // Drawn again at once on a swapchain of the new size.
    rebuild_ = true;
    glfwPostEmptyEvent();
    return {};
  }
  if (r != VK_SUCCESS) return std::unexpected(failed("vkAcquireNextImageKHR", r));

  ImGui_ImplVulkanH_Frame& frame = wd_.Frames[wd_.FrameIndex];
  // The fence tells that the last submission using this frame's command buffer has finished. Only
  // then may its pool be reset; resetting earlier would pull commands away from under the graphics
  // card. After a failure the remaining steps are skipped.
  r = vkWaitForFences(device_, 1, &frame.Fence, VK_TRUE, UINT64_MAX);
  if (r == VK_SUCCESS) r = vkResetFences(device_, 1, &frame.Fence);
  if (r == VK_SUCCESS) r = vkResetCommandPool(device_, frame.CommandPool, 0);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (r == VK_SUCCESS) r = vkBeginCommandBuffer(frame.CommandBuffer, &begin);
  if (r != VK_SUCCESS) return std::unexpected(failed("vkBeginCommandBuffer", r));

  VkRenderPassBeginInfo pass{};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  pass.renderPass = wd_.RenderPass;
  pass.framebuffer = frame.Framebuffer;
  pass.renderArea.extent.width = static_cast<std::uint32_t>(wd_.Width);
  pass.renderArea.extent.height = static_cast<std::uint32_t>(wd_.Height);
  pass.clearValueCount = 1;
  pass.pClearValues = &wd_.ClearValue;
  vkCmdBeginRenderPass(frame.CommandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
  // Set only around the back end's drawing, for draw_picture, which the back end calls back from
  // within it. Cleared afterwards, so no callback can record into a finished buffer.
  recording_ = frame.CommandBuffer;
  drawing_ = draw_data;
  // Must come before the back end walks the lists, since it rewrites their commands.
  route_pictures(draw_data);
  ImGui_ImplVulkan_RenderDrawData(draw_data, frame.CommandBuffer);
  recording_ = VK_NULL_HANDLE;
  drawing_ = nullptr;
  vkCmdEndRenderPass(frame.CommandBuffer);
  r = vkEndCommandBuffer(frame.CommandBuffer);
  if (r != VK_SUCCESS) return std::unexpected(failed("vkEndCommandBuffer", r));

  // Only writing colour waits for the image; earlier stages may already run.
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &frame.CommandBuffer;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &completed;
  // Signals the fence that the next use of this frame waits on.
  r = vkQueueSubmit(queue_, 1, &submit, frame.Fence);
  if (r != VK_SUCCESS) return std::unexpected(failed("vkQueueSubmit", r));

  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &completed;
  present.swapchainCount = 1;
  present.pSwapchains = &wd_.Swapchain;
  present.pImageIndices = &wd_.FrameIndex;
  r = vkQueuePresentKHR(queue_, &present);
  // Moves on before the result is looked at, so it advances even when a rebuild follows. With
  // three images it goes 0, 1, 2, 0.
  wd_.SemaphoreIndex = (wd_.SemaphoreIndex + 1) % wd_.ImageCount;
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    rebuild_ = true;
    glfwPostEmptyEvent();
    return {};
  }
  if (r != VK_SUCCESS) return std::unexpected(failed("vkQueuePresentKHR", r));
  // Errors inside the back end's own calls do not come back as return values; they surface here.
  if (int failure = backend_failure.load(); failure != VK_SUCCESS)
    return std::unexpected(failed("ImGui_ImplVulkan_RenderDrawData", static_cast<VkResult>(failure)));
  return {};
}

// Walks the lists in the order in which the back end copies them into one shared vertex and one
// shared index buffer, adding up where each begins. If the first list has 30 indices and 20
// vertices, the second gets the bases 30 and 20. A picture's command becomes a callback followed
// by a reset: text, picture, text turns into text, callback, reset, text.
void VulkanRenderer::route_pictures(ImDrawData* draw_data) {
  ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
  bases_.clear();
  std::uint32_t index_base = 0;
  std::int32_t vertex_base = 0;
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    ImDrawList* list = draw_data->CmdLists[n];
    // Stored before this list's own sizes are added, so it is the list's start and not its end.
    bases_[list] = {index_base, vertex_base};
    index_base += static_cast<std::uint32_t>(list->IdxBuffer.Size);
    vertex_base += list->VtxBuffer.Size;
    for (int i = 0; i < list->CmdBuffer.Size; ++i) {
      ImDrawCmd& command = list->CmdBuffer[i];
      // Left to the back end: commands that are callbacks already, font drawing and empty
      // commands.
      if (command.UserCallback || !command.TextureId || command.TextureId == fonts || command.ElemCount == 0)
        continue;
      command.UserCallback = draw_picture;
      command.UserCallbackData = this;
      // Then the back end binds its own pipeline and fonts again.
      ImDrawCmd reset = command;
      reset.UserCallback = ImDrawCallback_ResetRenderState;
      reset.UserCallbackData = nullptr;
      reset.ElemCount = 0;
      // Inserting may move the buffer, so `command` must not be used after this line; `reset` was
      // copied from it beforehand.
      list->CmdBuffer.insert(list->CmdBuffer.Data + i + 1, reset);
      // Steps over the command just inserted.
      ++i;
    }
  }
}

// Static because the toolkit takes a plain function pointer; the renderer arrives through
// UserCallbackData. The back end calls it at the command's place in the list, so pictures keep
// their order among the other drawing. What it binds and sets is undone by the reset command that
// follows.
void VulkanRenderer::draw_picture(const ImDrawList* list, const ImDrawCmd* command) {
  auto* self = static_cast<VulkanRenderer*>(command->UserCallbackData);
  VkCommandBuffer commands = self->recording_;
  const ImDrawData* data = self->drawing_;
  auto base = self->bases_.find(list);
  if (!commands || !data || base == self->bases_.end()) return;
  // In pixels: a display of 800 × 600 with scale 2 gives 1600 × 1200.
  float fb_width = data->DisplaySize.x * data->FramebufferScale.x;
  float fb_height = data->DisplaySize.y * data->FramebufferScale.y;

  // The texture id is the descriptor set that load_texture put there.
  auto set = reinterpret_cast<VkDescriptorSet>(command->TextureId);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, self->pipeline_);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, self->pipeline_layout_, 0, 1, &set, 0, nullptr);
  VkViewport viewport{0, 0, fb_width, fb_height, 0.0f, 1.0f};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  float placement[4];
  // Maps display coordinates to Vulkan's range from -1 to 1. For a width of 800 and a position of
  // 0 the scale is 0.0025 and the shift -1, so x = 400 lands on 0 and x = 800 on 1. Subtracting
  // the scaled position makes the display's corner land on -1 wherever it lies.
  placement[0] = 2.0f / data->DisplaySize.x;
  placement[1] = 2.0f / data->DisplaySize.y;
  placement[2] = -1.0f - data->DisplayPos.x * placement[0];
  placement[3] = -1.0f - data->DisplayPos.y * placement[1];
  vkCmdPushConstants(commands, self->pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof placement, placement);

  ImVec2 scale = data->FramebufferScale;
  // The clip rectangle is in display coordinates and may reach past the edges, while a scissor
  // must not start below zero. With scale 2, position 0 and a framebuffer 1600 wide, a clip from
  // -10 to 100 becomes 0 to 200.
  float x0 = std::max(0.0f, (command->ClipRect.x - data->DisplayPos.x) * scale.x);
  float y0 = std::max(0.0f, (command->ClipRect.y - data->DisplayPos.y) * scale.y);
  float x1 = std::min(fb_width, (command->ClipRect.z - data->DisplayPos.x) * scale.x);
  float y1 = std::min(fb_height, (command->ClipRect.w - data->DisplayPos.y) * scale.y);
  // Nothing would be visible, and a negative width would turn into a huge unsigned one below.
  if (x1 <= x0 || y1 <= y0) return;
  VkRect2D scissor{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                   {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
  vkCmdSetScissor(commands, 0, 1, &scissor);
  // Offsets in a command count from its own list, so the list's bases are added. With bases 30 and
  // 20, a command at index 6 and vertex 0 draws from index 36 with vertex offset 20.
  vkCmdDrawIndexed(commands, command->ElemCount, 1, command->IdxOffset + base->second.first,
                   static_cast<std::int32_t>(command->VtxOffset) + base->second.second, 0);
}

// Bit i of `bits` says whether memory type i is allowed: 0b0110 leaves types 1 and 2. The first
// allowed type that has all the wanted properties is taken; it may have others besides.
std::optional<std::uint32_t> VulkanRenderer::memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
  VkPhysicalDeviceMemoryProperties properties{};
  vkGetPhysicalDeviceMemoryProperties(physical_, &properties);
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return std::nullopt;
}

// The view goes before its image and the image before its memory. No frame may still be using the
// picture; the caller sees to that. Clearing the struct makes a second call do nothing.
void VulkanRenderer::release(TexturePicture& picture) {
  if (picture.set) vkFreeDescriptorSets(device_, descriptor_pool_, 1, &picture.set);
  if (picture.view) vkDestroyImageView(device_, picture.view, nullptr);
  if (picture.image) vkDestroyImage(device_, picture.image, nullptr);
  if (picture.memory) vkFreeMemory(device_, picture.memory, nullptr);
  picture = {};
}

// Copies the pixels into a staging buffer, from there into an image on the graphics card, and
// wraps that in a view and a descriptor set. Any failure ends in none, with all that was made so
// far released. The pixel count must fit exactly: 256 × 256 needs 262144 bytes, or the copy would
// read past the end.
std::optional<Texture> VulkanRenderer::load_texture(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::nullopt;
  const VkDeviceSize bytes = image.pixels.size();
  TexturePicture picture;

  // The pixels go through a buffer the processor can write.
  VkBuffer staging = VK_NULL_HANDLE;
  VkDeviceMemory staging_memory = VK_NULL_HANDLE;
  auto drop_staging = [&] {
    if (staging) vkDestroyBuffer(device_, staging, nullptr);
    if (staging_memory) vkFreeMemory(device_, staging_memory, nullptr);
  };
  auto give_up = [&]() -> std::optional<Texture> {
    drop_staging();
    release(picture);
    return std::nullopt;
  };
  VkBufferCreateInfo buffer{};
  buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer.size = bytes;
  buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device_, &buffer, nullptr, &staging) != VK_SUCCESS) return give_up();
  VkMemoryRequirements needs{};
  vkGetBufferMemoryRequirements(device_, staging, &needs);
  // Coherent memory needs no explicit flush after the memcpy below.
  auto host_type =
      memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!host_type) return give_up();
  VkMemoryAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The size Vulkan asks for, which may be larger than the pixels themselves.
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *host_type;
  if (vkAllocateMemory(device_, &allocate, nullptr, &staging_memory) != VK_SUCCESS ||
      vkBindBufferMemory(device_, staging, staging_memory, 0) != VK_SUCCESS)
    return give_up();
  void* mapped = nullptr;
  if (vkMapMemory(device_, staging_memory, 0, bytes, 0, &mapped) != VK_SUCCESS) return give_up();
  std::memcpy(mapped, image.pixels.data(), bytes);
  vkUnmapMemory(device_, staging_memory);

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // The card chooses its own layout for the texels, so the processor cannot write them in rows;
  // hence the staging buffer.
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(device_, &info, nullptr, &picture.image) != VK_SUCCESS) return give_up();
  vkGetImageMemoryRequirements(device_, picture.image, &needs);
  auto device_type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!device_type) return give_up();
  // The same structure again, now filled in for the image.
  allocate.allocationSize = needs.size;
  allocate.memoryTypeIndex = *device_type;
  if (vkAllocateMemory(device_, &allocate, nullptr, &picture.memory) != VK_SUCCESS ||
      vkBindImageMemory(device_, picture.image, picture.memory, 0) != VK_SUCCESS)
    return give_up();

  auto copied = run_once([&](VkCommandBuffer commands) {
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = picture.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The new image holds nothing worth keeping, so its old contents may be discarded.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    // Row length and image height stay zero, which means the rows in the buffer are tightly
    // packed.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = info.extent;
    vkCmdCopyBufferToImage(commands, staging, picture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Makes the copied texels visible to the fragment shader and brings the image into the layout
    // that the descriptor set names below.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
  });
  drop_staging();
  // Set to null because give_up would otherwise destroy the buffer and its memory a second time.
  staging = VK_NULL_HANDLE;
  staging_memory = VK_NULL_HANDLE;
  if (!copied) return give_up();

  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = picture.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(device_, &view, nullptr, &picture.view) != VK_SUCCESS) return give_up();
  VkDescriptorSetAllocateInfo set{};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  set.descriptorPool = descriptor_pool_;
  set.descriptorSetCount = 1;
  set.pSetLayouts = &set_layout_;
  if (vkAllocateDescriptorSets(device_, &set, &picture.set) != VK_SUCCESS) return give_up();
  VkDescriptorImageInfo described{sampler_, picture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = picture.set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &described;
  vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

  // Held weakly, so that it expires as soon as the renderer's destructor begins.
  std::weak_ptr<bool> alive = alive_;
  // The closure has its own copy of the handles and is mutable so that release() can clear them.
  // `this` is touched only after the check that the renderer still stands.
  return Texture(reinterpret_cast<ImTextureID>(picture.set), image.width, image.height,
                 [this, alive, picture](ImTextureID) mutable {
                   if (alive.expired()) return;
                   vkDeviceWaitIdle(device_);  // no frame in flight still reads it
                   release(picture);
                 });
}

}  // namespace

std::expected<std::unique_ptr<WindowRenderer>, std::string> start_vulkan_renderer(GLFWwindow* window,
                                                                                  bool low_power) {
  auto renderer = std::make_unique<VulkanRenderer>(window, low_power);
  // On failure the unique_ptr destroys the renderer on the way out, which frees what start() had
  // made; the error text is copied out before that.
  if (auto started = renderer->start(); !started) return std::unexpected(started.error());
  return renderer;
}
