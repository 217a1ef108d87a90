#version 450
// The toolkit's vertices in window pixels, placed by a scale and an offset.
layout(push_constant) uniform Placement {
  vec2 scale;
  vec2 offset;
} placement;
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(location = 0) out vec4 frag_colour;
layout(location = 1) out vec2 frag_uv;

void main() {
  frag_colour = colour;
  frag_uv = uv;
  gl_Position = vec4(position * placement.scale + placement.offset, 0.0, 1.0);
}
