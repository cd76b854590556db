#version 450
layout(local_size_x = 128) in;
layout(std140, binding = 0) uniform Params { uvec4 p[4]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
// dispatch: 2 1
// unordered: 2 0 248
// An append whose step is a shared word one lane wrote (uniform in the
// group, two or three from the input).
shared uint step_word;
void main() {
    uint gi = gl_WorkGroupID.x * 128u + gl_LocalInvocationID.x;
    if (gl_LocalInvocationID.x == 0u) {
        step_word = 2u + (a[0] & 1u);
    }
    barrier();
    uint step = step_word;
    uint v = a[gi];
    if ((v & 7u) == 4u) {
        uint s = atomicAdd(o[250], step);
        if (s + step <= 248u) {
            o[s] = gi + 1u;
            o[s + step - 1u] += 500u;
        }
    }
}
