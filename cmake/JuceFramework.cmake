# Finds the JUCE framework: a source tree named by ORVEL_JUCE_SOURCE_DIR (a checkout of JUCE's
# own repository, as a Mac build uses), or else an installed JUCE package (Debian's
# juce-modules-source and juce-tools, or JUCE installed with `cmake --install`).
#
# Sets ORVEL_JUCE_OWN_LIBRARIES: ON when the framework compiles its own zlib, libpng and
# libjpeg, as upstream JUCE does; OFF for Debian's JUCE, which has them removed and uses the
# system's (Linux) or ones the build compiles (Windows). The notices follow it.

# What configure accepts of Xcode, by the AppleClang version it reports, for a JUCE version;
# docs/mac.md ("What to install") says the same, and tests/macos/test_xcode_rule.py holds the
# two together. Sets <variable> to why it is refused, or to nothing.
function (orvel_xcode_refusal variable clang juce)
    set (refusal "")
    if (clang VERSION_LESS 14)
        set (refusal "this Xcode (AppleClang ${clang}) is older than Xcode 14; use a current Xcode "
                     "with JUCE 8.0.2 or later.")
    elseif (clang VERSION_GREATER_EQUAL 15 AND clang VERSION_LESS 15.0.0.15000100)
        # Its linker miscompiles link-time-optimised links, which Release builds use.
        set (refusal "Xcode 15.0 (AppleClang ${clang}) links Release builds wrongly; use a current "
                     "Xcode with JUCE 8.0.2 or later.")
    elseif (juce VERSION_LESS 8.0.2 AND clang VERSION_GREATER_EQUAL 16)
        # JUCE before 8.0.2 does not build with the macOS 15 SDK of Xcode 16 and later (its
        # juceaide calls CGWindowListCreateImage), and JUCE calls AppleClang 16 unsupported for it.
        set (refusal "JUCE ${juce} does not build with this Xcode (AppleClang ${clang}). Use JUCE "
                     "8.0.2 or later (ORVEL_JUCE_SOURCE_DIR), or for JUCE 7 an Xcode 14.x or 15.1 to 15.4.")
    endif()
    set (${variable} "${refusal}" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

function (_orvel_check_juce_for_xcode version)
    if (CMAKE_CXX_COMPILER_ID STREQUAL "AppleClang")
        orvel_xcode_refusal (refusal "${CMAKE_CXX_COMPILER_VERSION}" "${version}")
        if (refusal)
            message (FATAL_ERROR "${refusal}")
        endif()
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
