; The quad's vertex shader: calls its fetch subroutine, exports the
; position (z = 0, w = 1), the texture coordinate and the colour.
; s[2:3]: the fetch subroutine's address; s[4:5]: its descriptor table
s_swappc_b64 s[0:1], s[2:3]
v_mov_b32 v12, 0
v_mov_b32 v13, 1.0
exp pos0 v4, v5, v12, v13 done
exp param0 v6, v7, v12, v13
exp param1 v8, v9, v10, v11
s_endpgm
