#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// Each wave of a group of two clears its own 64 bins and counts its lanes'
// inputs into them with shared atomics straight after, then reads its bin
// back, with no barrier: the console's 64 lanes clear every bin before any
// lane adds and add before any lane reads.
shared uint h[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    h[i] = 0u;
    atomicAdd(h[w + (x & 63u)], 1u);
    o[g * 256u + i] = h[i];
}
