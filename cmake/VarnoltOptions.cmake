# One interface target carries the language level, warnings and sanitizers.
add_library(varnolt_options INTERFACE)
target_compile_features(varnolt_options INTERFACE cxx_std_20)
# The version, said once in project(): "version.h" for every target.
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
target_include_directories(varnolt_options INTERFACE ${PROJECT_BINARY_DIR}/generated)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(varnolt_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  # GCC 12 reports impossible overlaps in optimised std::string concatenation (PR 105651).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
if(VARNOLT_WERROR)
  target_compile_options(varnolt_options INTERFACE -Werror)
endif()
if(VARNOLT_SANITIZE)
  target_compile_options(varnolt_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(varnolt_options INTERFACE -fsanitize=address,undefined)
endif()

# Linking the many sanitized test programs is a large part of a clean build; mold does it
# in a fraction of the time where it is installed.
find_program(VARNOLT_MOLD mold)
if(VARNOLT_MOLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(varnolt_options INTERFACE -fuse-ld=mold)
endif()

# Unity builds: the files of a library or test program compiled together, a batch at a time,
# so that the headers they share (the standard library, GoogleTest, Qt) are read once per
# batch instead of once per file. A clean build takes about half the time; an edit recompiles
# its whole batch, so day-to-day builds leave it off and the test command and the package
# turn it on.
option(VARNOLT_UNITY "Compile the files of each target together in batches" OFF)
if(VARNOLT_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

# Precompiled headers for the window's files, whose Qt headers take longer to read than their
# own code takes to compile. (Measured with GCC 12 and the sanitizers: the core and GoogleTest
# files gain little or lose, so they have none.) Every file still includes what it uses; a
# build with -DVARNOLT_PCH=OFF shows it.
option(VARNOLT_PCH "Precompile the Qt headers of the window files" ON)
set(VARNOLT_STD_PCH <algorithm> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
  <optional> <string> <string_view> <vector>)

# varnolt_reuse_pch(TARGET HOST [HEADERS...]): TARGET precompiles HEADERS when it is the host,
# else takes HOST's precompiled headers.
function(varnolt_reuse_pch target host)
  if(NOT VARNOLT_PCH)
    return()
  endif()
  if(target STREQUAL host)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

# varnolt_layer(NAME DIR [DEPS ...]): a static library of the files of DIR.
function(varnolt_layer name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC varnolt_options ${ARGN})
endfunction()

# Fuzz builds: coverage feedback from the libraries too, not only from the fuzz entry points.
if(VARNOLT_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(varnolt_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
