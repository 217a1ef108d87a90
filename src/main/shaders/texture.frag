#version 450
// A picture tinted by the vertex colour.
layout(set = 0, binding = 0) uniform sampler2D picture;
layout(location = 0) in vec4 frag_colour;
layout(location = 1) in vec2 frag_uv;
layout(location = 0) out vec4 out_colour;

void main() { out_colour = frag_colour * texture(picture, frag_uv); }
