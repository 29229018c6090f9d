# The download panel as a static library, so the tests build it exactly as the program does.
#
#   orvel_add_panel_library (<name> <link-set> [BROKEN_ARTWORK])
#
# <link-set> is WINDOWS or MACOS. BROKEN_ARTWORK compiles in bytes that do not decode.

set (_orvel_source_dir "${PROJECT_SOURCE_DIR}/src")

#===============================================================================
# On Linux the panel's text is drawn with a typeface compiled into the program (why is in
# src/PanelLookAndFeel.h). The build makes it from this font file; Windows and macOS draw with
# their system fonts and build none of it. It is a JUCE 7 CustomTypeface, a class JUCE 8 removed.
if (NOT WIN32 AND NOT APPLE AND JUCE_VERSION VERSION_GREATER_EQUAL 8)
    message (STATUS "JUCE ${JUCE_VERSION}: the Linux program draws with the system's fonts (its compiled-in typeface needs JUCE 7)")
elseif (NOT WIN32 AND NOT APPLE)
    set (ORVEL_PANEL_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH
        "The font file whose printable ASCII glyphs the Linux program draws its text with")
    set (ORVEL_PANEL_FONT_NOTICE "/usr/share/doc/fonts-dejavu-core/copyright" CACHE FILEPATH
        "The licence of ORVEL_PANEL_FONT, copied beside the Linux program")

    foreach (file ORVEL_PANEL_FONT ORVEL_PANEL_FONT_NOTICE)
        if (NOT EXISTS "${${file}}")
            message (FATAL_ERROR "${file}: ${${file}} does not exist. Install Debian's "
                "fonts-dejavu-core, or point ${file} at another font's file.")
        endif()
    endforeach()

    add_executable (make_panel_typeface "${PROJECT_SOURCE_DIR}/resources/make_panel_typeface.cpp")
    target_link_libraries (make_panel_typeface PRIVATE orvel_juce)

    set (_orvel_typeface "${CMAKE_CURRENT_BINARY_DIR}/panel-typeface.bin")
    add_custom_command (OUTPUT "${_orvel_typeface}"
        COMMAND make_panel_typeface "${ORVEL_PANEL_FONT}" "${_orvel_typeface}"
        DEPENDS make_panel_typeface "${ORVEL_PANEL_FONT}"
        COMMENT "Making the panel's typeface from ${ORVEL_PANEL_FONT}"
        VERBATIM)

    add_library (orvel_panel_typeface STATIC
        "${_orvel_source_dir}/PanelLookAndFeel.cpp" "${_orvel_source_dir}/PanelLookAndFeel.h")
    target_include_directories (orvel_panel_typeface PUBLIC "${_orvel_source_dir}")
    target_link_libraries (orvel_panel_typeface PUBLIC orvel_juce)
    target_compile_definitions (orvel_panel_typeface PUBLIC ORVEL_EMBEDDED_TYPEFACE=1)
    orvel_embed_resource (orvel_panel_typeface "${_orvel_typeface}" resource_panelTypeface)
endif()

#===============================================================================
function (orvel_add_panel_library name link_set)
    cmake_parse_arguments (ARG "BROKEN_ARTWORK" "" "" ${ARGN})

    add_library (${name} STATIC "${_orvel_source_dir}/GUI.cpp" "${_orvel_source_dir}/GUI.h")
    target_include_directories (${name} PUBLIC "${_orvel_source_dir}")
    target_link_libraries (${name} PUBLIC orvel_juce)
    orvel_configure_build_settings (${name} ${link_set})

    if (TARGET orvel_panel_typeface)
        target_link_libraries (${name} PUBLIC orvel_panel_typeface)
    endif()

    if (ARG_BROKEN_ARTWORK)
        set (corrupt CORRUPT)
    endif()

    orvel_embed_resource (${name}
        "${PROJECT_SOURCE_DIR}/resources/orveldownloaderImageBg.png"
        resource_GUI_orveldownloaderImageBg_png LENGTH 15231 ${corrupt})
endfunction()
