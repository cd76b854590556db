#version 450
// The quad's corner colours from each vertex's texture coordinate, as the
// frame title's compute shader makes them: red = u, green = v, blue = 1 - u.
layout(local_size_x = 6) in;
layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) writeonly buffer Colours { vec4 colours[]; };
void main() {
    const uint i = gl_LocalInvocationID.x;
    const vec4 v = vertices[i];
    colours[i] = vec4(v.z, v.w, 1.0 - v.z, 1.0);
}
