#version 450
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform Params { uvec4 p[2]; };
layout(std430, binding = 1) readonly buffer In { uint a[]; };
layout(std430, binding = 2) buffer Out { uint o[]; };
layout(std140, binding = 3) uniform More { uvec4 q; };
// Two uniform blocks read by scalar loads through V#s loaded from the set
// pointer, beside a storage input and output.
void main() {
    uint i = gl_GlobalInvocationID.x;
    o[i] = a[i] * p[0].x + p[1].y + q.z;
}
