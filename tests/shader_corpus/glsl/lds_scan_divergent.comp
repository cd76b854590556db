#version 450
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[256];
// An inclusive scan over four waves: every step's read sits in a per-lane if,
// with the step's barriers around it in the loop.
void main() {
    uint i = gl_LocalInvocationIndex;
    s[i] = a[i] & 0xFFFu;
    barrier();
    for (uint st = 1u; st < 256u; st <<= 1) {
        uint v = 0u;
        if (i >= st) {
            v = s[i - st];
        }
        barrier();
        s[i] += v;
        barrier();
    }
    o[i] = s[i];
}
