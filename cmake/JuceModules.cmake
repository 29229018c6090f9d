# The JUCE modules the program uses, compiled once into a static library that the program
# and the tests share. JUCE's module targets add their sources to whatever links them, so
# they are linked privately here and only their include paths and definitions are passed on.
#
# ORVEL_JUCE_MODULES is the one list of them: the notices name it, and the build writes it to
# juce-modules.txt in the build folder, from which the release packs exactly these modules'
# sources. Every module a listed one depends on must be listed too, as JUCE would compile it in.

include (JucePatches)

set (ORVEL_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)

foreach (_orvel_module IN LISTS ORVEL_JUCE_MODULES)
    file (STRINGS "${JUCE_MODULES_DIR}/${_orvel_module}/${_orvel_module}.h" _orvel_needs
          REGEX "^[ \t]*dependencies:")
    string (REGEX REPLACE "^[ \t]*dependencies:[ \t]*" "" _orvel_needs "${_orvel_needs}")
    string (REGEX REPLACE "[ \t,]+" ";" _orvel_needs "${_orvel_needs}")
    foreach (_orvel_need IN LISTS _orvel_needs)
        if (NOT _orvel_need IN_LIST ORVEL_JUCE_MODULES)
            message (FATAL_ERROR "ORVEL_JUCE_MODULES (cmake/JuceModules.cmake): ${_orvel_module} "
                                 "needs ${_orvel_need}, which is not listed")
        endif()
    endforeach()
endforeach()
list (JOIN ORVEL_JUCE_MODULES "\n" _orvel_module_lines)
file (CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/juce-modules.txt" CONTENT "${_orvel_module_lines}\n")

add_library (orvel_juce STATIC)

list (TRANSFORM ORVEL_JUCE_MODULES PREPEND "juce::" OUTPUT_VARIABLE _orvel_module_targets)
target_link_libraries (orvel_juce
    PRIVATE
        ${_orvel_module_targets}
    PUBLIC
        juce::juce_recommended_config_flags)

if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT MINGW)
    # GCC optimises the whole program's partitions one after another unless told how many at
    # once; "auto" takes every core, and the program is the same either way.
    set (ORVEL_PROGRAM_LINK_OPTIONS $<$<CONFIG:Release>:-flto=auto>)
    if (ORVEL_BUILD_TESTS)
        # Everything is compiled for link-time optimisation as usual, but with plain code beside
        # it (fat objects): the program links optimised as a release does, while the test
        # executables and build tools link the plain code (ORVEL_PLAIN_LINK_OPTIONS) instead of
        # optimising the whole framework again, a minute or more apiece.
        target_compile_options (orvel_juce PUBLIC $<$<CONFIG:Release>:-flto -ffat-lto-objects>)
        set (ORVEL_PLAIN_LINK_OPTIONS -fno-lto)
    else()
        target_compile_options (orvel_juce PUBLIC $<$<CONFIG:Release>:-flto>)
        target_link_options (orvel_juce PUBLIC ${ORVEL_PROGRAM_LINK_OPTIONS})
    endif()
else()
    target_link_libraries (orvel_juce PUBLIC juce::juce_recommended_lto_flags)
endif()

target_compile_definitions (orvel_juce
    PUBLIC
        # The program hands URLs to the browser and shows no web content.
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_STANDALONE_APPLICATION=1)

if (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT ORVEL_JUCE_OWN_LIBRARIES)
    # Debian's JUCE decodes images with the system's libpng and libjpeg.
    target_link_libraries (orvel_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

if (CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT ORVEL_JUCE_OWN_LIBRARIES)
    # Debian's JUCE includes the system's image libraries, which the Windows build compiles.
    include (MingwImageLibraries)
    target_link_libraries (orvel_juce PUBLIC orvel::png orvel::jpeg)

    # JUCE asks for wsock32 ahead of ws2_32, so the socket calls would bind to the old
    # Winsock 1 DLL; everything JUCE calls is in ws2_32. Debian's JUCE adds a bare "z",
    # which MinGW resolves to zlib's DLL import library; the static one replaces it.
    get_target_property (_orvel_core_libs juce_core INTERFACE_LINK_LIBRARIES)
    list (REMOVE_ITEM _orvel_core_libs wsock32)
    list (TRANSFORM _orvel_core_libs REPLACE "^z$" ZLIB::ZLIB)
    set_target_properties (juce_core PROPERTIES INTERFACE_LINK_LIBRARIES "${_orvel_core_libs}")
endif()

# The patches of the framework, for this platform and framework version; the release names
# them from juce-patches.txt in the build folder.
orvel_framework_patches (_orvel_juce_patches)
if (_orvel_juce_patches)
    orvel_patch_juce_modules (${_orvel_juce_patches})
endif()
set (_orvel_patch_lines "")
foreach (_orvel_patch IN LISTS _orvel_juce_patches)
    file (RELATIVE_PATH _orvel_patch "${PROJECT_SOURCE_DIR}" "${_orvel_patch}")
    string (APPEND _orvel_patch_lines "${_orvel_patch}\n")
endforeach()
file (CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/juce-patches.txt" CONTENT "${_orvel_patch_lines}")

target_include_directories (orvel_juce
    INTERFACE $<TARGET_PROPERTY:orvel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions (orvel_juce
    INTERFACE $<TARGET_PROPERTY:orvel_juce,COMPILE_DEFINITIONS>)

set_target_properties (orvel_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
