# Third-party libraries. Debian 12 supplies most of them; scripts/setup.sh puts
# the rest (SDL3, Dear ImGui sources, newer Vulkan headers, VMA, magic_enum)
# under KS_DEPS_DIR.

if(DEFINED ENV{KS_DEPS_DIR})
  set(_ks_deps_default $ENV{KS_DEPS_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_ks_deps_default $ENV{XDG_CACHE_HOME}/kestrane/deps)
else()
  set(_ks_deps_default $ENV{HOME}/.cache/kestrane/deps)
endif()
set(KS_DEPS_DIR ${_ks_deps_default} CACHE PATH "Prefix of the dependencies fetched by scripts/setup.sh")
if(NOT EXISTS ${KS_DEPS_DIR}/headers/vulkan/vulkan.hpp)
  message(FATAL_ERROR "Dependencies missing under ${KS_DEPS_DIR}: run scripts/setup.sh first")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost REQUIRED)
find_package(tsl-robin-map REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)  # OpenSSL::Crypto: digests
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(zydis REQUIRED)  # Zydis::Zydis
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
find_package(SDL3 REQUIRED CONFIG PATHS ${KS_DEPS_DIR}/sdl3 NO_DEFAULT_PATH)

# Header-only libraries, each as one interface target.
add_library(ks_dep_vulkan INTERFACE)
target_include_directories(ks_dep_vulkan SYSTEM INTERFACE ${KS_DEPS_DIR}/headers)
# Vulkan-Hpp's own switches trim it to what the tree uses: designated
# initialisers instead of constructors and setters, and no text functions
# (vk_result_name.cpp includes them for the one it needs).
target_compile_definitions(ks_dep_vulkan INTERFACE
  VULKAN_HPP_DISPATCH_LOADER_DYNAMIC=1 VK_NO_PROTOTYPES=1
  VULKAN_HPP_NO_CONSTRUCTORS=1 VULKAN_HPP_NO_SETTERS=1 VULKAN_HPP_NO_TO_STRING=1)

add_library(ks_dep_vma INTERFACE)
target_link_libraries(ks_dep_vma INTERFACE ks_dep_vulkan)

add_library(ks_dep_magic_enum INTERFACE)
target_include_directories(ks_dep_magic_enum SYSTEM INTERFACE ${KS_DEPS_DIR}/headers)

add_library(ks_dep_xbyak INTERFACE)  # /usr/include/xbyak

add_library(ks_dep_stb INTERFACE)
target_include_directories(ks_dep_stb SYSTEM INTERFACE /usr/include/stb)

find_path(SPIRV_HEADERS_DIR spirv/unified1/spirv.hpp11 REQUIRED)
add_library(ks_dep_spirv_headers INTERFACE)
target_include_directories(ks_dep_spirv_headers SYSTEM INTERFACE ${SPIRV_HEADERS_DIR})

# Dear ImGui: core plus the SDL3, SDL_Renderer and Vulkan back ends, compiled here.
set(KS_IMGUI_DIR ${KS_DEPS_DIR}/imgui)
add_library(ks_dep_imgui STATIC EXCLUDE_FROM_ALL
  ${KS_IMGUI_DIR}/imgui.cpp ${KS_IMGUI_DIR}/imgui_draw.cpp ${KS_IMGUI_DIR}/imgui_tables.cpp
  ${KS_IMGUI_DIR}/imgui_widgets.cpp
  ${KS_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${KS_IMGUI_DIR}/backends/imgui_impl_sdlrenderer3.cpp
  ${CMAKE_SOURCE_DIR}/src/common/imgui_errors/imgui_errors.cpp)
# Its demo window is called by the overlay benchmark alone; a folder without
# benchmarks (the sanitized and fuzz builds) does not compile it (one of the
# costliest files of those builds).
if(KS_BUILD_BENCH)
  target_sources(ks_dep_imgui PRIVATE ${KS_IMGUI_DIR}/imgui_demo.cpp)
endif()
target_include_directories(ks_dep_imgui SYSTEM PUBLIC ${KS_IMGUI_DIR} ${KS_IMGUI_DIR}/backends)
# Its assertions and recoverable errors go to one handler in every build type
# (src/common/imgui_errors).
target_include_directories(ks_dep_imgui PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(ks_dep_imgui PUBLIC
  IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/src/common/imgui_errors/imgui_config.h")
target_link_libraries(ks_dep_imgui PUBLIC SDL3::SDL3)
target_compile_options(ks_dep_imgui PRIVATE -w)
# Clang's UBSan checks float-to-integer conversions, GCC's does not. Dear
# ImGui makes a NaN itself on a new table's first frame (a stretch column
# without a weight: 0/0 in its stretch weights) and truncates it to an
# integer in the window's content size the next frame; our own code keeps
# the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (KS_SANITIZE STREQUAL "address" OR KS_FUZZ))
  target_compile_options(ks_dep_imgui PRIVATE -fno-sanitize=float-cast-overflow)
endif()
# Sanitized, Dear ImGui compiles without optimisation: at -O1 its files were
# the costliest of the ASan build (a quarter of the compile time of -O1 for
# the same checks), and the tests draw only a few frames with it.
if(NOT KS_SANITIZE STREQUAL "" OR KS_FUZZ)
  target_compile_options(ks_dep_imgui PRIVATE -O0)
endif()

find_program(SPIRV_VAL spirv-val REQUIRED)
find_package(SPIRV-Tools REQUIRED)  # SPIRV-Tools-static: in-process validation and disassembly
find_program(LLVM_MC NAMES llvm-mc-15 REQUIRED)  # the tests' GCN assembler: LLVM 15 exactly
