# Finds the JUCE framework: a source tree named by ORVEL_JUCE_SOURCE_DIR (a checkout of JUCE's
# own repository, as a Mac build uses), or else an installed JUCE package (Debian's
# juce-modules-source, or JUCE installed with `cmake --install`). With ORVEL_JUCE_MODULES_DIR
# (a release's source archive carries the modules it compiled in) those modules are compiled
# instead of the package's, with the package's CMake support and juceaide.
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

# The installed package of the modules' own version, loaded as it is except that its modules
# are taken from ORVEL_JUCE_MODULES_DIR: the package names its modules folder in its config
# file, which is read with that folder replaced. Of the package's modules only those in the
# folder are defined.
macro (_orvel_use_juce_modules_dir)
    set (_orvel_core "${ORVEL_JUCE_MODULES_DIR}/juce_core/juce_core.h")
    if (NOT EXISTS "${_orvel_core}")
        message (FATAL_ERROR "ORVEL_JUCE_MODULES_DIR: ${ORVEL_JUCE_MODULES_DIR} holds no JUCE modules")
    endif()
    file (STRINGS "${_orvel_core}" _orvel_juce_line REGEX "^[ \t]*version:[ \t]*[0-9.]+")
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" JUCE_VERSION "${_orvel_juce_line}")
    set (_orvel_juce_config "")
    foreach (_orvel_prefix IN LISTS CMAKE_PREFIX_PATH CMAKE_SYSTEM_PREFIX_PATH)
        foreach (_orvel_suffix "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${JUCE_VERSION}"
                               "lib/cmake/JUCE-${JUCE_VERSION}" "JUCE-${JUCE_VERSION}")
            if (NOT _orvel_juce_config AND EXISTS "${_orvel_prefix}/${_orvel_suffix}/JUCEConfig.cmake")
                set (_orvel_juce_config "${_orvel_prefix}/${_orvel_suffix}/JUCEConfig.cmake")
            endif()
        endforeach()
    endforeach()
    if (NOT _orvel_juce_config)
        message (FATAL_ERROR "ORVEL_JUCE_MODULES_DIR holds JUCE ${JUCE_VERSION}, whose installed package "
                             "(JUCE-${JUCE_VERSION}/JUCEConfig.cmake; Debian's juce-modules-source) was not found")
    endif()
    file (READ "${_orvel_juce_config}" _orvel_text)
    if (NOT _orvel_text MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
        message (FATAL_ERROR "${_orvel_juce_config} names no JUCE_MODULES_DIR; ORVEL_JUCE_MODULES_DIR needs a package that does")
    endif()
    set (ORVEL_JUCE_PACKAGE_MODULES_DIR "${CMAKE_MATCH_1}")
    set (_orvel_add "juce_add_module(\"${ORVEL_JUCE_PACKAGE_MODULES_DIR}/\${_juce_module}\" ALIAS_NAMESPACE juce)")
    string (FIND "${_orvel_text}" "${_orvel_add}" _orvel_at)
    if (_orvel_at EQUAL -1)
        message (FATAL_ERROR "${_orvel_juce_config} adds its modules otherwise than expected; ORVEL_JUCE_MODULES_DIR cannot replace them")
    endif()
    string (REPLACE "${_orvel_add}" "if (EXISTS \"${ORVEL_JUCE_PACKAGE_MODULES_DIR}/\${_juce_module}\")\n        ${_orvel_add}\n    endif()"
            _orvel_text "${_orvel_text}")
    string (REPLACE "${ORVEL_JUCE_PACKAGE_MODULES_DIR}" "${ORVEL_JUCE_MODULES_DIR}" _orvel_text "${_orvel_text}")
    get_filename_component (_orvel_package_dir "${_orvel_juce_config}" DIRECTORY)
    string (REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${_orvel_package_dir}" _orvel_text "${_orvel_text}")
    set (JUCE_DIR "${CMAKE_BINARY_DIR}/juce-package")
    file (WRITE "${JUCE_DIR}/JUCEConfig.cmake" "${_orvel_text}")
    include ("${JUCE_DIR}/JUCEConfig.cmake")
    _orvel_check_juce_for_xcode ("${JUCE_VERSION}")
    if (ORVEL_MAP_SOURCE_PATH)
        # The programs name the modules' files where the package has them, as a build on the
        # package does: a rebuild gives the release's bytes.
        add_compile_options ("-ffile-prefix-map=${ORVEL_JUCE_MODULES_DIR}=${ORVEL_JUCE_PACKAGE_MODULES_DIR}")
    endif()
endmacro()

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
elseif (ORVEL_JUCE_MODULES_DIR)
    _orvel_use_juce_modules_dir ()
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
