// The program as it ships, but for its adapter probe, which takes a software
// (CPU) adapter for a graphics card, so that the Vulkan renderer can be
// chosen and drawn with on a machine without one. Built for tests only.
#include "main/run_main.h"

int main(int argc, char** argv) {
  return run_main(argc, argv, CodecSource{}, [](GraphicsBackEnd back_end) {
    std::vector<GraphicsAdapter> adapters = system_adapters(back_end);
    for (GraphicsAdapter& adapter : adapters) adapter.cpu = false;
    return adapters;
  });
}
