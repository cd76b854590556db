# Test programs that the sanitized builds leave out, each with its reason.
# Only programs that drive lavapipe or the X server through code that other
# programs already run under the sanitizers belong here: every program that
# feeds our code outside input, manages memory or runs threads against each
# other stays in the sanitized stages.
set(KS_PLAIN_ONLY_TESTS
  # The FSR and post-processing passes' own shaders, run on lavapipe and
  # compared pixel by pixel: the time is lavapipe's; the passes' host side
  # runs sanitized in the presenter's tests.
  host_passes_fsr_test
  host_passes_pp_test
  # The tiling shaders on lavapipe against the reference addressing; the tile
  # manager's host side runs sanitized in texture_cache_tile_manager_test.
  gpu_formats_tiling_test
  # Page layout read back from a real window under Xvfb; the same pages run
  # sanitized in process in launcher_settings_pages_tests.
  launcher_settings_window_tests
  # A swapchain on an Xvfb window; the swapchain's choices run sanitized in
  # vulkan_swapchain_choice_test and the presenter's window tests.
  vulkan_swapchain_window_test)
