; The quad's corner colours, one thread per vertex: red = u, green = v,
; blue = 1 - u, alpha = 1, from the vertex's texture coordinate.
; s[0:3]: the vertex buffer (x, y, u, v as floats, 16 bytes a vertex)
; s[4:7]: the colour buffer (four floats a vertex)
; v0: the thread's index
v_lshlrev_b32 v1, 4, v0
buffer_load_dwordx2 v[2:3], v1, s[0:3], 0 offen offset:8
s_waitcnt vmcnt(0)
v_sub_f32 v4, 1.0, v2
v_mov_b32 v5, 1.0
buffer_store_dwordx4 v[2:5], v1, s[4:7], 0 offen
s_endpgm
