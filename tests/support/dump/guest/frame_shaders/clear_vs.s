; A triangle over the whole target from the vertex index alone: vertices
; (-1, -1), (3, -1) and (-1, 3).
; v0: the vertex index
v_mov_b32 v1, 0x40400000
v_cmp_eq_u32 vcc, 1, v0
v_cndmask_b32 v2, -1.0, v1, vcc
v_cmp_eq_u32 vcc, 2, v0
v_cndmask_b32 v3, -1.0, v1, vcc
v_mov_b32 v4, 0
v_mov_b32 v5, 1.0
exp pos0 v2, v3, v4, v5 done
exp param0 v4, v4, v4, v5
s_endpgm
