# The JUCE modules the program uses, compiled once into a static library that the program
# and the tests share. JUCE's module targets add their sources to whatever links them, so
# they are linked privately here and only their include paths and definitions are passed on.

include (JuceGuiBasicsMend)

add_library (orvel_juce STATIC)

target_link_libraries (orvel_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags)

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

# The mends of the framework's window code are made for the file of JUCE 7.0.5 they change.
if (CMAKE_SYSTEM_NAME STREQUAL "Windows" AND JUCE_VERSION VERSION_EQUAL 7.0.5)
    # Repaints keep flowing where the display gives no vblank signal, as under Wine.
    orvel_mend_juce_gui_basics ("${PROJECT_SOURCE_DIR}/packaging/windows/juce-vblank-fallback.patch")
endif()

option (ORVEL_LINUX_VBLANK_REST
    "Linux: let a window's vblank timer rest while nothing is painted (a mend of JUCE 7.0.5)" ON)
if (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND ORVEL_LINUX_VBLANK_REST AND JUCE_VERSION VERSION_EQUAL 7.0.5)
    orvel_mend_juce_gui_basics ("${PROJECT_SOURCE_DIR}/packaging/linux/juce-vblank-rest.patch")
elseif (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND ORVEL_LINUX_VBLANK_REST)
    message (STATUS "JUCE ${JUCE_VERSION}: the Linux window's resting vblank timer is left out (made for 7.0.5)")
endif()

target_include_directories (orvel_juce
    INTERFACE $<TARGET_PROPERTY:orvel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions (orvel_juce
    INTERFACE $<TARGET_PROPERTY:orvel_juce,COMPILE_DEFINITIONS>)

set_target_properties (orvel_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    VISIBILITY_INLINES_HIDDEN ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
