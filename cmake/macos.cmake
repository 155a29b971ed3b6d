# Cross build for macOS with zig's clang, which carries macOS's own libc and
# libc++ headers and links Mach-O against text stubs of the system libraries.
# The architecture is a parameter, so both slices of the universal binary come
# from this one file:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/macos.cmake -DQUORVEL_MACOS_ARCH=arm64 ...
# scripts/macos-build.sh installs zig, builds both and joins them.
set(QUORVEL_MACOS_ARCH "" CACHE STRING "macOS architecture: x86_64 or arm64")
# The oldest macOS the binary runs on, the same for both architectures.
set(QUORVEL_MACOS_MIN 11.0)
# try_compile projects (compiler checks, zlib-ng's feature probes) read this
# file again and need the same architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_MACOS_ARCH)

if(QUORVEL_MACOS_ARCH STREQUAL "x86_64")
  set(quorvel_zig_arch x86_64)
elseif(QUORVEL_MACOS_ARCH STREQUAL "arm64")
  set(quorvel_zig_arch aarch64)
else()
  message(FATAL_ERROR "set QUORVEL_MACOS_ARCH to x86_64 or arm64 (got '${QUORVEL_MACOS_ARCH}')")
endif()

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVEL_MACOS_ARCH})

# CMake hands clang the target as --target=; zlib-ng reads its architecture
# from the same triple when cross-compiling.
set(quorvel_macos "${CMAKE_CURRENT_LIST_DIR}/macos")
set(CMAKE_C_COMPILER "${quorvel_macos}/zig-cc")
set(CMAKE_CXX_COMPILER "${quorvel_macos}/zig-c++")
set(CMAKE_C_COMPILER_TARGET ${quorvel_zig_arch}-macos.${QUORVEL_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET ${quorvel_zig_arch}-macos.${QUORVEL_MACOS_MIN})
set(CMAKE_ASM_COMPILER "${quorvel_macos}/zig-cc")
set(CMAKE_ASM_COMPILER_TARGET ${quorvel_zig_arch}-macos.${QUORVEL_MACOS_MIN})
set(CMAKE_AR "${quorvel_macos}/zig-ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${quorvel_macos}/zig-ranlib" CACHE FILEPATH "Archive indexer")
