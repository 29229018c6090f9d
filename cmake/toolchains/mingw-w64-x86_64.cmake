# Cross-builds the Windows x64 program with Debian's MinGW-w64 compilers.
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF
#   cmake --build build-windows
#
# Needs Debian's g++-mingw-w64-x86-64-posix and libz-mingw-w64-dev. The posix thread
# variant is required: the win32 one has no std::mutex or std::thread, which JUCE 7 uses.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (_orvel_mingw_triplet x86_64-w64-mingw32)

find_program (CMAKE_C_COMPILER   ${_orvel_mingw_triplet}-gcc-posix REQUIRED)
find_program (CMAKE_CXX_COMPILER ${_orvel_mingw_triplet}-g++-posix REQUIRED)
find_program (CMAKE_RC_COMPILER  ${_orvel_mingw_triplet}-windres   REQUIRED)

# Debian keeps the MinGW headers and libraries in <prefix>/<triplet>, beside the compilers' bin/.
get_filename_component (_orvel_mingw_bin "${CMAKE_C_COMPILER}" DIRECTORY)
get_filename_component (_orvel_mingw_prefix "${_orvel_mingw_bin}" DIRECTORY)
set (CMAKE_FIND_ROOT_PATH "${_orvel_mingw_prefix}/${_orvel_mingw_triplet}")

# Headers and libraries only from the Windows side; programs (python3, juceaide) from the build
# machine. JUCE's package is plain source, so it is taken from where Debian installs it for
# the build machine, under the multiarch folder that a cross build does not search by itself.
execute_process (COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
    OUTPUT_VARIABLE _orvel_build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
list (APPEND CMAKE_PREFIX_PATH "${_orvel_mingw_prefix}/lib/${_orvel_build_multiarch}/cmake")

set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
