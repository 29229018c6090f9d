# The program, from the settings in the caller's scope (its name, company and version) and a
# panel library made by orvel_add_panel_library.
#
#   orvel_add_program (<target> <panel library>)
#
# Writes program-path.txt into the current build folder: the program file's path (on macOS
# its bundle's), which ./dev, the release and the benchmark read, as the file is named by the
# settings. A generator of several configurations (Xcode) writes program-path-<config>.txt.
# program-target.txt, written at configure, names <target> for the scripts that build it.

function (orvel_add_program target panel)
    # The texts reach the target as inherited properties rather than arguments, which would split
    # them at semicolons; the framework writes them out with file (GENERATE), hence the literal.
    orvel_generator_literal (company "${ORVEL_COMPANY_NAME}")
    orvel_generator_literal (copyright "${ORVEL_COPYRIGHT}")
    set_property (DIRECTORY PROPERTY JUCE_COMPANY_NAME "${company}")
    set_property (DIRECTORY PROPERTY JUCE_COMPANY_COPYRIGHT "${copyright}")
    juce_add_gui_app (${target}
        PRODUCT_NAME "${ORVEL_PROJECT_NAME}"
        VERSION      "${ORVEL_VERSION}")

    # Each Native* file holds what one platform needs and does nothing on the others.
    set (sources
        Main.cpp
        NativeApplicationStart.h
        NativeDisplayProblem.cpp NativeDisplayProblem.h
        NativeEventQueueWatch.cpp NativeEventQueueWatch.h
        NativeKeyRepeat.cpp NativeKeyRepeat.h
        NativeWindowIcon.cpp NativeWindowIcon.h
        NativeWindowPlacement.cpp NativeWindowPlacement.h)
    list (TRANSFORM sources PREPEND "${PROJECT_SOURCE_DIR}/src/")
    target_sources (${target} PRIVATE ${sources})
    target_link_libraries (${target} PRIVATE ${panel})
    target_link_options (${target} PRIVATE ${ORVEL_PROGRAM_LINK_OPTIONS})

    if (CMAKE_SYSTEM_NAME STREQUAL "Windows")
        # The entry point, which guards the DLL search before anything else runs (cmake/WindowsDllSearch.cmake).
        target_sources (${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/WindowsStartup.cpp")
    elseif (NOT APPLE)
        # The X11 window's icon: there, no file or bundle gives the window one.
        orvel_embed_resource (${target} "${PROJECT_SOURCE_DIR}/resources/badge.png" resource_badge_png)
    endif()

    if (ORVEL_PANEL_TYPEFACE)
        # The program carries the font's glyphs, so the font's licence goes with it.
        add_custom_command (TARGET ${target} POST_BUILD
            COMMAND "${CMAKE_COMMAND}" -E copy "${ORVEL_PANEL_FONT_NOTICE}"
                    "$<TARGET_FILE_DIR:${target}>/font-licence.txt"
            VERBATIM)
    endif()

    file (WRITE "${CMAKE_CURRENT_BINARY_DIR}/program-target.txt" "${target}\n")

    get_property (several_configurations GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if (several_configurations)
        set (path_file "${CMAKE_CURRENT_BINARY_DIR}/program-path-$<CONFIG>.txt")
    else()
        set (path_file "${CMAKE_CURRENT_BINARY_DIR}/program-path.txt")
    endif()
    if (APPLE)
        file (GENERATE OUTPUT "${path_file}" CONTENT "$<TARGET_BUNDLE_DIR:${target}>\n")
    else()
        file (GENERATE OUTPUT "${path_file}" CONTENT "$<TARGET_FILE:${target}>\n")
    endif()
endfunction()
