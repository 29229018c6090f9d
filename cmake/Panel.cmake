# The download panel as a static library, so the tests build it exactly as the program does.
#
#   orvel_add_panel_library (<name> <link-set> [BROKEN_ARTWORK])
#
# <link-set> is WINDOWS or MACOS. BROKEN_ARTWORK compiles in bytes that do not decode.

function (orvel_add_panel_library name link_set)
    cmake_parse_arguments (ARG "BROKEN_ARTWORK" "" "" ${ARGN})
    set (source_dir "${PROJECT_SOURCE_DIR}/src")

    add_library (${name} STATIC "${source_dir}/GUI.cpp" "${source_dir}/GUI.h")
    target_include_directories (${name} PUBLIC "${source_dir}")
    target_link_libraries (${name} PUBLIC orvel_juce)
    orvel_configure_build_settings (${name} ${link_set})

    if (ARG_BROKEN_ARTWORK)
        set (corrupt CORRUPT)
    endif()

    orvel_embed_resource (${name}
        "${PROJECT_SOURCE_DIR}/resources/orveldownloaderImageBg.png"
        resource_GUI_orveldownloaderImageBg_png 15231 ${corrupt})
endfunction()
