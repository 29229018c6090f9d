# The Windows build compiles libpng and libjpeg-turbo from exactly these Debian sources, and
# links zlib from libz-mingw-w64-dev of this version; the release ships these sources. This file
# is where they are pinned: the build includes it, and the release reads it as JSON,
#
#   cmake -DPINS_JSON=<file> -P cmake/SourcePins.cmake
#
# which writes {"<Debian source package>": "<version>", ...} in this order.

set (ORVEL_LIBPNG_SOURCE_VERSION "1.6.39-2+deb12u5"
    CACHE STRING "Debian source version of libpng1.6 built for Windows")
set (ORVEL_LIBJPEG_TURBO_SOURCE_VERSION "1:2.1.5-2"
    CACHE STRING "Debian source version of libjpeg-turbo built for Windows")
set (ORVEL_ZLIB_SOURCE_VERSION "1.2.13+dfsg-1"
    CACHE STRING "Debian version of libz-mingw-w64, whose static zlib the Windows build links")

if (CMAKE_SCRIPT_MODE_FILE AND PINS_JSON)
    # Debian versions hold no quote or backslash, so they need no escaping in JSON.
    file (WRITE "${PINS_JSON}"
        "{\"libpng1.6\": \"${ORVEL_LIBPNG_SOURCE_VERSION}\", "
        "\"libjpeg-turbo\": \"${ORVEL_LIBJPEG_TURBO_SOURCE_VERSION}\", "
        "\"libz-mingw-w64\": \"${ORVEL_ZLIB_SOURCE_VERSION}\"}\n")
endif()
