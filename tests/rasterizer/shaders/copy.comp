#version 450
// Copies four words from binding 0 to binding 1, each read at the start
// offset the push data gives for its buffer slot, and stores the slots' bytes.
layout(local_size_x = 1) in;
layout(push_constant) uniform PushData {
    float xoffset;
    float yoffset;
    float xscale;
    float yscale;
    uint buf_offsets[14];
} push_data;
layout(std430, binding = 0) readonly buffer Src { uint src[]; };
layout(std430, binding = 1) buffer Dst { uint dst[]; };
void main() {
    uint src_at = (push_data.buf_offsets[0] & 0xFFu) / 4u;
    uint dst_at = ((push_data.buf_offsets[0] >> 8) & 0xFFu) / 4u;
    for (uint i = 0u; i < 4u; ++i) {
        dst[dst_at + i] = src[src_at + i];
    }
    dst[dst_at + 4u] = push_data.buf_offsets[0];
}
