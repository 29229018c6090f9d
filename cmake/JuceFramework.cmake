# Finds the JUCE framework: a source tree named by ORVEL_JUCE_SOURCE_DIR (a checkout of JUCE's
# own repository, as a Mac build uses), or else an installed JUCE package (Debian's
# juce-modules-source and juce-tools, or JUCE installed with `cmake --install`).
#
# Sets ORVEL_JUCE_OWN_LIBRARIES: ON when the framework compiles its own zlib, libpng and
# libjpeg, as upstream JUCE does; OFF for Debian's JUCE, which has them removed and uses the
# system's (Linux) or ones the build compiles (Windows). The notices follow it.

if (CMAKE_CXX_COMPILER_ID STREQUAL "AppleClang")
    # Xcode 15.0's linker miscompiles link-time-optimised links, which Release builds use.
    if (CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 15 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15.0.0.15000100)
        message (FATAL_ERROR "Xcode 15.0 (AppleClang ${CMAKE_CXX_COMPILER_VERSION}) links Release "
                             "builds wrongly; use a current Xcode with JUCE 8.0.2 or later.")
    endif()
endif()

function (_orvel_check_juce_for_xcode version)
    # JUCE before 8.0.2 does not build with the macOS 15 SDK of Xcode 16 and later (its
    # juceaide calls CGWindowListCreateImage), and JUCE calls AppleClang 16 unsupported for it.
    if (CMAKE_CXX_COMPILER_ID STREQUAL "AppleClang" AND version VERSION_LESS 8.0.2
        AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16)
        message (FATAL_ERROR "JUCE ${version} does not build with this Xcode (AppleClang "
            "${CMAKE_CXX_COMPILER_VERSION}). Use JUCE 8.0.2 or later (ORVEL_JUCE_SOURCE_DIR), or "
            "for JUCE 7 an Xcode 14.x or 15.1 to 15.4.")
    endif()
endfunction()

if (ORVEL_JUCE_SOURCE_DIR)
    set (_orvel_juce_lists "${ORVEL_JUCE_SOURCE_DIR}/CMakeLists.txt")
    if (NOT EXISTS "${_orvel_juce_lists}" OR NOT EXISTS "${ORVEL_JUCE_SOURCE_DIR}/modules/juce_core/juce_core.h")
        message (FATAL_ERROR "ORVEL_JUCE_SOURCE_DIR: ${ORVEL_JUCE_SOURCE_DIR} is not a JUCE source tree")
    endif()
    # Read before JUCE's own configure step, which builds juceaide with this compiler.
    file (STRINGS "${_orvel_juce_lists}" _orvel_juce_project REGEX "^project *\\(JUCE VERSION [0-9.]+")
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" JUCE_VERSION "${_orvel_juce_project}")
    if (JUCE_VERSION VERSION_LESS 7.0.5)
        message (FATAL_ERROR "ORVEL_JUCE_SOURCE_DIR: JUCE ${JUCE_VERSION} is older than 7.0.5")
    endif()
    _orvel_check_juce_for_xcode ("${JUCE_VERSION}")
    add_subdirectory ("${ORVEL_JUCE_SOURCE_DIR}" JUCE EXCLUDE_FROM_ALL)
else()
    # JUCE's package accepts only its exact version, so any version is asked for and checked.
    find_package (JUCE CONFIG REQUIRED)
    if (JUCE_VERSION VERSION_LESS 7.0.5)
        message (FATAL_ERROR "JUCE ${JUCE_VERSION} (${JUCE_DIR}) is older than 7.0.5")
    endif()
    _orvel_check_juce_for_xcode ("${JUCE_VERSION}")
endif()

if (EXISTS "${JUCE_MODULES_DIR}/juce_graphics/image_formats/pnglib")
    set (ORVEL_JUCE_OWN_LIBRARIES ON)
else()
    set (ORVEL_JUCE_OWN_LIBRARIES OFF)
endif()
