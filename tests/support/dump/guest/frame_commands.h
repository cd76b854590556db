/* The frame title's scene as GPU commands (included by frame_main.c only):
 * the resource descriptors of its buffers and texture, the stages' register
 * records for the Gnm shader setters, and the writer of one frame's work:
 * a compute dispatch that writes the quad's colour buffer, the colour target
 * and fixed-function state, a clear draw over the whole target and the
 * textured, vertex-coloured quad. */
#ifndef KS_FRAME_COMMANDS_H
#define KS_FRAME_COMMANDS_H

#include "frame_assets.h"
#include "frame_scene.h"

/* libSceGnmDriver */
int sceGnmSetVsShader(unsigned int* cmd, unsigned int size, const unsigned int* regs,
                      unsigned int modifier);
int sceGnmSetPsShader350(unsigned int* cmd, unsigned int size, const unsigned int* regs);
int sceGnmSetCsShaderWithModifier(unsigned int* cmd, unsigned int size, const unsigned int* regs,
                                  unsigned int modifier);
int sceGnmDispatchDirect(unsigned int* cmd, unsigned int size, unsigned int x, unsigned int y,
                         unsigned int z, unsigned int flags);
int sceGnmDrawIndexAuto(unsigned int* cmd, unsigned int size, unsigned int index_count,
                        unsigned int flags);

#define OP_SET_CONTEXT_REG 0x69u
#define OP_SET_SH_REG 0x76u
#define OP_SET_UCONFIG_REG 0x79u
#define VS_BLOCK_DWORDS 29
#define PS_BLOCK_DWORDS 40
#define CS_BLOCK_DWORDS 25
#define DISPATCH_DWORDS 9
#define DRAW_DWORDS 7

/* Where the scene's data lives, set once by scene_place. */
struct scene_memory {
    unsigned long programs[6]; /* in the order of enum program */
    unsigned long vertices, colours, fetch_table, texture;
};
enum program { CS_COLOURS, VS_CLEAR, PS_CLEAR, VS_QUAD, FETCH_QUAD, PS_QUAD };

static unsigned int float_bits(float value) {
    union {
        float f;
        unsigned int u;
    } v;
    v.f = value;
    return v.u;
}

static void copy_words(unsigned int* to, const unsigned int* from, unsigned long count) {
    for (unsigned long i = 0; i < count; ++i) to[i] = from[i];
}

/* Copies programs, vertices and the tiled texture to `base` (256-byte
 * aligned pieces) and notes where they went. */
static void scene_place(struct scene_memory* scene, char* base) {
    static const struct {
        const unsigned int* words;
        unsigned long count;
    } programs[6] = {
        {frame_colours_cs, sizeof(frame_colours_cs) / 4}, {frame_clear_vs, sizeof(frame_clear_vs) / 4},
        {frame_clear_ps, sizeof(frame_clear_ps) / 4},     {frame_quad_vs, sizeof(frame_quad_vs) / 4},
        {frame_quad_fetch, sizeof(frame_quad_fetch) / 4}, {frame_quad_ps, sizeof(frame_quad_ps) / 4},
    };
    for (int i = 0; i < 6; ++i) {
        unsigned int* at = (unsigned int*)(base + i * 0x800);
        copy_words(at, programs[i].words, programs[i].count);
        scene->programs[i] = (unsigned long)at;
    }
    scene->vertices = (unsigned long)(base + 0x4000);
    scene->colours = scene->vertices + 0x100;
    scene->fetch_table = scene->vertices + 0x200;
    scene->texture = (unsigned long)(base + 0x8000);
    copy_words((unsigned int*)scene->vertices, (const unsigned int*)frame_quad_vertices,
               sizeof(frame_quad_vertices) / 4);
    copy_words((unsigned int*)scene->texture, frame_texture_tiled, sizeof(frame_texture_tiled) / 4);
}

/* A buffer descriptor: 16-byte records when `stride`, else bytes; four
 * 32-bit floats (data format 32_32_32_32, or 32 for raw access). */
static void buffer_descriptor(unsigned int* words, unsigned long address, unsigned int stride,
                              unsigned int records) {
    const unsigned int data_format = stride ? 14u : 4u, float_type = 7u;
    words[0] = (unsigned int)address;
    words[1] = (unsigned int)(address >> 32) | stride << 16;
    words[2] = records;
    words[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | float_type << 12 | data_format << 15;
}

/* The texture's descriptor (2D, 8_8_8_8 normalised, tiled) and a point
 * sampler clamping to the edge. */
static void texture_descriptors(unsigned int* words, unsigned long address) {
    const unsigned int last = FRAME_TEXTURE_SIZE - 1;
    words[0] = (unsigned int)(address >> 8);
    words[1] = (unsigned int)(address >> 40) | 10u << 20;
    words[2] = last | last << 14;
    words[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | FRAME_TEXTURE_TILE_MODE << 20 | 9u << 28;
    words[4] = last << 13;
    words[5] = words[6] = words[7] = 0;
    words[8] = 2u | 2u << 3 | 2u << 6;
    words[9] = words[10] = words[11] = 0;
}

static unsigned int* set_registers(unsigned int* at, unsigned int opcode, unsigned int reg,
                                   const unsigned int* values, unsigned int count) {
    at[0] = 0xC0000000u | count << 16 | opcode << 8;
    at[1] = reg;
    copy_words(at + 2, values, count);
    return at + 2 + count;
}

static unsigned int* set_context(unsigned int* at, unsigned int reg, unsigned int value) {
    return set_registers(at, OP_SET_CONTEXT_REG, reg, &value, 1);
}

#define RSRC1 0x000C00C3u /* 16 vector and 32 scalar registers */

/* The compute dispatch: six threads, one per quad vertex. */
static unsigned int* write_colour_dispatch(unsigned int* at, const struct scene_memory* scene) {
    const unsigned int cs[7] = {(unsigned int)(scene->programs[CS_COLOURS] >> 8), 0, RSRC1,
                                8u << 1, FRAME_QUAD_VERTICES, 1, 1};
    if (sceGnmSetCsShaderWithModifier(at, CS_BLOCK_DWORDS, cs, 0) != 0) return 0;
    at += CS_BLOCK_DWORDS;
    unsigned int user_data[8];
    buffer_descriptor(user_data, scene->vertices, 0, sizeof(frame_quad_vertices));
    buffer_descriptor(user_data + 4, scene->colours, 0, FRAME_QUAD_VERTICES * 16);
    at = set_registers(at, OP_SET_SH_REG, 0x240, user_data, 8);
    if (sceGnmDispatchDirect(at, DISPATCH_DWORDS, 1, 1, 1, 0) != 0) return 0;
    return at + DISPATCH_DWORDS;
}

/* Colour target 0 over the display buffer at `target` (linear, A8R8G8B8
 * with sRGB encoding), viewport and scissors over it, no depth, no blending,
 * no culling, triangle lists. */
static unsigned int* write_target_state(unsigned int* at, unsigned long target) {
    const unsigned int w = FRAME_SCENE_WIDTH, h = FRAME_SCENE_HEIGHT, extent = w | h << 16;
    const unsigned int colour[6] = {
        (unsigned int)(target >> 8),
        (w / 8 - 1) | (w / 8 - 1) << 20,           /* pitch */
        w * h / 64 - 1,                            /* slice */
        0,                                         /* view */
        10u << 2 | 6u << 8 | 1u << 11,             /* 8_8_8_8, sRGB, alternate swap (BGRA) */
        8u,                                        /* linear aligned */
    };
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x318, colour, 6);
    const unsigned int viewport[6] = {float_bits(w / 2.0f), float_bits(w / 2.0f), float_bits(h / 2.0f),
                                      float_bits(h / 2.0f), float_bits(1.0f),     0};
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x10F, viewport, 6);
    const unsigned int depth_range[2] = {0, float_bits(1.0f)};
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x0B4, depth_range, 2);
    const unsigned int screen[2] = {0, extent}, scissor[2] = {0x80000000u, extent};
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x00C, screen, 2);
    at = set_context(at, 0x080, 0);
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x081, scissor, 2);
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x090, scissor, 2);
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x094, scissor, 2);
    at = set_context(at, 0x08E, 0xF);         /* target 0 writes all channels */
    at = set_context(at, 0x202, 0x00CC0010u); /* normal colour mode, copy */
    at = set_context(at, 0x1E0, 0);           /* no blending on target 0 */
    at = set_context(at, 0x200, 0);           /* no depth or stencil test */
    at = set_context(at, 0x010, 0);           /* no depth target */
    at = set_context(at, 0x011, 0);
    at = set_context(at, 0x204, 1u << 19);    /* clip space z in [0, 1] */
    at = set_context(at, 0x205, 0);           /* no culling */
    at = set_context(at, 0x206, 0x43Fu);      /* viewport scale and offset, w in the position */
    const unsigned int triangle_list = 4;
    return set_registers(at, OP_SET_UCONFIG_REG, 0x242, &triangle_list, 1);
}

/* A vertex and pixel shader pair: `params` values exported, `interpolants`
 * of them read, `vs_user` and `ps_user` user-data words. */
static unsigned int* write_stages(unsigned int* at, unsigned long vs, unsigned long ps, unsigned int params,
                                  unsigned int interpolants, const unsigned int* vs_user, unsigned int vs_count,
                                  const unsigned int* ps_user, unsigned int ps_count) {
    const unsigned int vs_regs[7] = {(unsigned int)(vs >> 8), 0, RSRC1, vs_count << 1,
                                     (params - 1) << 1, 4, 0};
    if (sceGnmSetVsShader(at, VS_BLOCK_DWORDS, vs_regs, 0) != 0) return 0;
    at += VS_BLOCK_DWORDS;
    const unsigned int ps_regs[12] = {(unsigned int)(ps >> 8), 0, RSRC1, ps_count << 1, 0, 9, 2, 2,
                                      interpolants, 0, 0x10, 0xF};
    if (sceGnmSetPsShader350(at, PS_BLOCK_DWORDS, ps_regs) != 0) return 0;
    at += PS_BLOCK_DWORDS;
    const unsigned int inputs[2] = {0, 1};
    at = set_registers(at, OP_SET_CONTEXT_REG, 0x191, inputs, 2);
    if (vs_count) at = set_registers(at, OP_SET_SH_REG, 0x4C, vs_user, vs_count);
    return set_registers(at, OP_SET_SH_REG, 0x0C, ps_user, ps_count);
}

/* One frame's scene into the display buffer at `target`; 0 when a writer
 * refused. */
static unsigned int* write_scene(unsigned int* at, const struct scene_memory* scene, unsigned long target) {
    at = write_colour_dispatch(at, scene);
    if (at == 0) return 0;
    at = write_target_state(at, target);
    const unsigned int clear[4] = {float_bits(FRAME_CLEAR_R), float_bits(FRAME_CLEAR_G),
                                   float_bits(FRAME_CLEAR_B), float_bits(FRAME_CLEAR_A)};
    at = write_stages(at, scene->programs[VS_CLEAR], scene->programs[PS_CLEAR], 1, 0, 0, 0, clear, 4);
    if (at == 0 || sceGnmDrawIndexAuto(at, DRAW_DWORDS, 3, 0) != 0) return 0;
    at += DRAW_DWORDS;

    unsigned int* table = (unsigned int*)scene->fetch_table;
    buffer_descriptor(table, scene->vertices, 16, FRAME_QUAD_VERTICES);
    buffer_descriptor(table + 4, scene->colours, 16, FRAME_QUAD_VERTICES);
    const unsigned int vs_user[6] = {0, 0, (unsigned int)scene->programs[FETCH_QUAD],
                                     (unsigned int)(scene->programs[FETCH_QUAD] >> 32),
                                     (unsigned int)scene->fetch_table,
                                     (unsigned int)(scene->fetch_table >> 32)};
    unsigned int ps_user[12];
    texture_descriptors(ps_user, scene->texture);
    at = write_stages(at, scene->programs[VS_QUAD], scene->programs[PS_QUAD], 2, 2, vs_user, 6,
                      ps_user, 12);
    if (at == 0 || sceGnmDrawIndexAuto(at, DRAW_DWORDS, FRAME_QUAD_VERTICES, 0) != 0) return 0;
    return at + DRAW_DWORDS;
}

#endif
