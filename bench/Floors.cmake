# The two floors the benchmark measures the program against, added to the program's own build:
# bench/run configures the project with CMAKE_PROJECT_OrvelDownloader_INCLUDE naming this file,
# which CMake reads right after the project's project() call. Adding the floors is deferred to
# the end of the project's CMakeLists.txt, so the JUCE floor links the very orvel_juce library
# the program links (same modules, options, image libraries and Windows patch) and the program
# is built exactly as without this file. bench/run builds the Linux JUCE floor in a build of its
# own with ORVEL_LINUX_VBLANK_REST off, so that it shows the framework as it comes.

cmake_language (DEFER CALL _orvel_bench_add_floors)

function (_orvel_bench_add_floors)
    set (here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")

    juce_add_gui_app (OrvelJuceFloor
        PRODUCT_NAME "OrvelJuceFloor"
        COMPANY_NAME "${ORVEL_COMPANY_NAME}"
        VERSION      "${PROJECT_VERSION}")
    target_sources (OrvelJuceFloor PRIVATE "${here}/JuceFloor.cpp")
    target_link_libraries (OrvelJuceFloor PRIVATE orvel_juce)

    # Linked as the program is (on Windows: static runtime, same PE settings); the program's
    # icons, manifest and version block stay the program's own cost.
    get_target_property (options OrvelDownloader LINK_OPTIONS)
    if (options)
        # Not the program's entry point: it is the guard against planted DLLs, in a source the
        # floor does not have, and without it the linker would start the floor at a guess.
        list (FILTER options EXCLUDE REGEX "--entry")
        target_link_options (OrvelJuceFloor PRIVATE ${options})
    endif()

    if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # The panel painted in-process at a scale, for its paint times.
        add_executable (orvel_paint_at_scales "${PROJECT_SOURCE_DIR}/tests/scaled/PaintAtScales.cpp")
        target_link_libraries (orvel_paint_at_scales PRIVATE orvel_panel)

        find_package (X11 REQUIRED)
        add_executable (orvel_xlib_floor "${here}/xlib_floor.c")
        target_link_libraries (orvel_xlib_floor PRIVATE X11::X11)
    endif()
endfunction()
