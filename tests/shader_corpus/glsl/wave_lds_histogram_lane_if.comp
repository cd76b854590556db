#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// The per-wave histogram under a per-lane if (on the lane against a
// parameter, 1000: every lane takes it): each wave clears its 64 bins and
// the lanes whose input has bit 8 set add to them with shared atomics
// straight after, then every lane reads its bin back, with no barrier.
shared uint h[128];
void main() {
    uint g = gl_WorkGroupID.x;
    uint i = gl_LocalInvocationID.x;
    uint w = i & ~63u;
    uint x = a[g * 512u + i];
    if (i < p[0].y) {
        h[i] = 0u;
        if ((x & 256u) != 0u) {
            atomicAdd(h[w + (x & 63u)], 1u);
        }
    }
    o[g * 256u + i] = h[i];
}
