// dispatch: 4 1
#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[64];
shared uint t[64];
// Single-wave groups exchanging through shared memory (reversal, then a
// rotation by the group id), four groups each with its own shared memory.
void main() {
    uint l = gl_LocalInvocationID.x;
    uint g = gl_WorkGroupID.x;
    s[l] = a[g * 64u + l];
    barrier();
    t[l] = s[63u - l] + g;
    barrier();
    o[g * 64u + l] = t[(l + g * 5u) & 63u] ^ s[l];
}
