// dispatch: 3 2
#version 450
layout(local_size_x = 256) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
shared uint s[256];
// Four waves a group, six groups: a sum per group through shared memory,
// each group's slice of the input chosen by its x and y ids.
void main() {
    uint g = gl_WorkGroupID.y * 3u + gl_WorkGroupID.x;
    uint l = gl_LocalInvocationID.x;
    s[l] = a[g * 256u + l] & 0xFFFFu;
    barrier();
    for (uint st = 128u; st > 0u; st >>= 1) {
        if (l < st) {
            s[l] += s[l + st];
        }
        barrier();
    }
    o[g * 256u + l] = s[0] + l * gl_WorkGroupID.x + gl_WorkGroupID.y;
}
