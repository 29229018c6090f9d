# The download panel as a static library, so the tests build it exactly as the program does:
# ORVEL_PANEL_SOURCES, and on Linux ORVEL_PANEL_TYPEFACE_SOURCES (CMakeLists.txt).
#
#   orvel_add_panel_library (<name> <link-set> [BROKEN_ARTWORK])
#
# <link-set> is WINDOWS, MACOS or LINUX (cmake/LinkSet.cmake). BROKEN_ARTWORK compiles in bytes
# that do not decode. On Linux each library has its own typeface, made from the texts of the
# settings in the caller's scope.

set (_orvel_source_dir "${PROJECT_SOURCE_DIR}/src")
# Named from the project's folder, as the tests' folder builds the library too.
list (TRANSFORM ORVEL_PANEL_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _orvel_panel_sources)
list (TRANSFORM ORVEL_PANEL_TYPEFACE_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _orvel_typeface_sources)

#===============================================================================
# On Linux the panel's text is drawn with a typeface compiled into the program (why is in
# src/PanelLookAndFeel.h). The build makes it from ORVEL_PANEL_FONT; Windows and macOS draw with
# their system fonts and build none of it. On JUCE 7 it is a CustomTypeface, outlines that
# resources/make_panel_typeface.cpp takes from the font. JUCE 8 removed that class and reads a
# font file from memory instead, so there it is the font file cut down to the same characters by
# fontTools' pyftsubset, without the hinting the framework does not use.
set (ORVEL_PANEL_TYPEFACE OFF)
if (NOT WIN32 AND NOT APPLE)
    set (ORVEL_PANEL_TYPEFACE ON)
    foreach (file ORVEL_PANEL_FONT ORVEL_PANEL_FONT_NOTICE)
        if (NOT EXISTS "${${file}}")
            message (FATAL_ERROR "${file}: ${${file}} does not exist. Install Debian's "
                "fonts-dejavu-core, or point ${file} at another font's file.")
        endif()
    endforeach()

    if (JUCE_VERSION VERSION_GREATER_EQUAL 8)
        find_program (ORVEL_PYFTSUBSET pyftsubset)
        if (NOT ORVEL_PYFTSUBSET)
            message (FATAL_ERROR "pyftsubset not found: the Linux program's typeface is cut from "
                "ORVEL_PANEL_FONT with it on JUCE ${JUCE_VERSION}. Install Debian's fonttools.")
        endif()
    else()
        add_executable (make_panel_typeface "${PROJECT_SOURCE_DIR}/resources/make_panel_typeface.cpp")
        target_link_libraries (make_panel_typeface PRIVATE orvel_juce)
        target_link_options (make_panel_typeface PRIVATE ${ORVEL_PLAIN_LINK_OPTIONS})
    endif()
endif()

# The typeface of one panel library: printable ASCII and every character of the settings' texts
# that the font has, so that a word of them is drawn in one face (what the font lacks, such as
# CJK, still comes from the system's fonts).
function (_orvel_add_panel_typeface name)
    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_typeface")
    set (texts_file "${dir}/texts.txt")

    # Every value the settings reader handed over (ORVEL_SETTINGS_JSON_TEXT, Settings.cmake).
    set (texts "")
    string (JSON count LENGTH "${ORVEL_SETTINGS_JSON_TEXT}")
    math (EXPR last "${count} - 1")
    foreach (i RANGE ${last})
        string (JSON setting MEMBER "${ORVEL_SETTINGS_JSON_TEXT}" ${i})
        string (JSON value GET "${ORVEL_SETTINGS_JSON_TEXT}" "${setting}")
        string (APPEND texts "${value}\n")
    endforeach()
    # Written only when the texts change, so that the typeface is made again only then.
    set (old "")
    if (EXISTS "${texts_file}")
        file (READ "${texts_file}" old)
    endif()
    if (NOT old STREQUAL texts)
        file (WRITE "${texts_file}" "${texts}")
    endif()

    if (TARGET make_panel_typeface)
        set (typeface "${dir}/panel-typeface.bin")
        set (command make_panel_typeface "${ORVEL_PANEL_FONT}" "${typeface}" "${texts_file}")
        set (tool make_panel_typeface)
    else()
        set (typeface "${dir}/panel-typeface.ttf")
        # Its kerning and other layout tables kept, as the framework shapes with them.
        set (command "${ORVEL_PYFTSUBSET}" "${ORVEL_PANEL_FONT}" --unicodes=U+0020-007E
                     "--text-file=${texts_file}" --layout-features=* --no-hinting "--output-file=${typeface}")
        set (tool "${ORVEL_PYFTSUBSET}")
    endif()

    add_custom_command (OUTPUT "${typeface}"
        COMMAND ${command}
        DEPENDS ${tool} "${ORVEL_PANEL_FONT}" "${texts_file}"
        COMMENT "Making the typeface of ${name} from ${ORVEL_PANEL_FONT}"
        VERBATIM)

    target_sources (${name} PRIVATE ${_orvel_typeface_sources})
    target_compile_definitions (${name} PUBLIC ORVEL_EMBEDDED_TYPEFACE=1)
    orvel_embed_resource (${name} "${typeface}" resource_panelTypeface)
endfunction()

#===============================================================================
function (orvel_add_panel_library name link_set)
    cmake_parse_arguments (ARG "BROKEN_ARTWORK" "" "" ${ARGN})

    add_library (${name} STATIC ${_orvel_panel_sources})
    target_include_directories (${name} PUBLIC "${_orvel_source_dir}")
    target_link_libraries (${name} PUBLIC orvel_juce)
    orvel_configure_build_settings (${name} ${link_set})

    if (ORVEL_PANEL_TYPEFACE)
        _orvel_add_panel_typeface (${name})
    endif()

    if (ARG_BROKEN_ARTWORK)
        set (corrupt CORRUPT)
    endif()

    orvel_embed_resource (${name}
        "${PROJECT_SOURCE_DIR}/resources/orveldownloaderImageBg.png"
        resource_GUI_orveldownloaderImageBg_png ${corrupt})

    # The pictures made for scaled screens are whatever resources/ holds: one file per scale,
    # <name>@<scale>x.png, each packed in bands that a paint inflates as it draws them
    # (resources/pack_scaled_picture.py) and listed for the panel in a table by scale. A maker's
    # own picture may come with none, so the table is a std::array, which may be empty.
    file (GLOB scaled CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/orveldownloaderImageBg@*x.png")
    set (packer "${PROJECT_SOURCE_DIR}/resources/pack_scaled_picture.py")
    set (includes "")
    set (entries "")
    list (LENGTH scaled count)
    foreach (file IN LISTS scaled)
        get_filename_component (file_name "${file}" NAME)
        string (REGEX REPLACE "^.*@([0-9.]+)x\\.png$" "\\1" scale "${file_name}")
        string (REPLACE "." "_" suffix "${scale}")
        set (array resource_GUI_orveldownloaderImageBg_${suffix}x)
        set (packed "${CMAKE_CURRENT_BINARY_DIR}/${name}_resources/orveldownloaderImageBg@${scale}x.packed")
        add_custom_command (OUTPUT "${packed}"
            COMMAND "${ORVEL_SETTINGS_PYTHON}" "${packer}" "${file}" "${packed}"
            DEPENDS "${file}" "${packer}" "${PROJECT_SOURCE_DIR}/resources/generate.py"
            COMMENT "Packing ${file_name} for ${name}"
            VERBATIM)
        orvel_embed_resource (${name} "${packed}" ${array} ${corrupt})
        string (APPEND includes "#include \"${array}.h\"\n")
        string (APPEND entries "    { ${scale}, ${array}, ${array}Size },\n")
    endforeach()

    string (CONCAT table
        "// Generated by the build from resources/orveldownloaderImageBg@*x.png\n"
        "#pragma once\n\n"
        "#include <array>\n\n"
        "${includes}\n"
        "namespace\n{\n"
        "struct ScaledArtwork\n{\n    float scale;\n    const unsigned char* data;\n    int size;\n};\n\n"
        "constexpr std::array<ScaledArtwork, ${count}> scaledArtwork\n{ {\n${entries}} };\n"
        "}\n")
    file (CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_resources/resource_GUI_scaledArtwork.h"
          CONTENT "${table}" @ONLY)
endfunction()
