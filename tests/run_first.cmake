# Test programs that ctest starts before the others, longest first: each
# runs for minutes in some stage, and started last (ctest's default order on
# a fresh clone, which has no timings of earlier runs) it ran on alone after
# every other program had finished, its stage's wall time the sum of the
# rest and its own. Figures: wall seconds of a loaded run at -j3.
set(KS_RUN_FIRST_TESTS
  # 60 s plain; 810 s under ASan, where lavapipe's shader compiles of its
  # ~150 tiling pipelines go through the sanitizer's allocator (1,500 s on 2
  # cores beside two busy loops): nine shards, one tile mode per case.
  texture_cache_tile_manager_test
  shader_translate_tests    # 51 s ASan
  save_kill_tests           # 42 s ASan
  buffer_cache_cache_test   # 26 s ASan
  shader_ir_tests           # 20 s ASan
  presenter_window_test     # 18 s ASan
  gpu_overlay_trophy_popup_stress_test)  # 17 s ASan
