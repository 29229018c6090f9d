# The macOS build settings a maker may change, read before project(): CMake hands them to the
# compiler checks and copies them into every target as it is made, so a value set later would
# reach only some of the build. A -D on the command line wins over these defaults. Other
# platforms ignore both.
#
# Universal by default: Rosetta 2 stops serving most x86-64 programs with macOS 28. The sample's
# oldest macOS, 12.0, is the lowest that Xcode 27 accepts (it refuses anything below 12.0;
# Xcode 14 to 26 warn below 10.13), and no Apple silicon Mac runs anything older than 11.

set (CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING
    "macOS: the architectures of the program (arm64;x86_64 is a universal program)")
# The oldest macOS is the maker's ORVEL_MACOS_MINIMUM_VERSION (settings.cmake); a
# -DCMAKE_OSX_DEPLOYMENT_TARGET on the command line still wins.
if ("$CACHE{CMAKE_OSX_DEPLOYMENT_TARGET}" STREQUAL "")
    set (CMAKE_OSX_DEPLOYMENT_TARGET "${ORVEL_MACOS_MINIMUM_VERSION}")
endif()
