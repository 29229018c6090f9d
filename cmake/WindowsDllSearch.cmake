# Keeps a DLL put beside the Windows program from being loaded in place of a system one.
# Windows looks in the program's folder first for any DLL that is not one of its KnownDLLs, and
# resolves static imports before the program runs, so:
#   - the framework's imports that are not KnownDLLs are delay-loaded (ORVEL_DELAY_LOADED_DLLS),
#     through delay-import libraries made here from MinGW-w64's own import libraries;
#   - the entry point (src/WindowsStartup.cpp) limits every later DLL search to System32
#     before the C run-time and the framework's static initialisers run;
#   - the image's load configuration asks Windows 10 1607 and later to resolve what the static
#     imports import from System32 only, and a step after linking points the image at it.
#
#   orvel_harden_dll_search (<target>)
#
# Run with `cmake -DIMPORT_LIBRARY=... -DOUTPUT=... -DNM=... -DDLLTOOL=... -P ...` it makes one
# delay-import library.

# The framework's import libraries whose DLLs are not KnownDLLs.
set (ORVEL_DELAY_LOADED_DLLS winmm version wininet dxgi)

if (CMAKE_SCRIPT_MODE_FILE)
    execute_process (COMMAND "${DLLTOOL}" --identify "${IMPORT_LIBRARY}" --identify-strict
        OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "${IMPORT_LIBRARY} is not the import library of one DLL")
    endif()

    # Every function the import library offers; data imports cannot be delay-loaded.
    execute_process (COMMAND "${NM}" --defined-only "${IMPORT_LIBRARY}"
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "${NM} could not list ${IMPORT_LIBRARY}")
    endif()
    string (REGEX MATCHALL "[0-9a-f]+ T [^\n]+" functions "${symbols}")
    list (TRANSFORM functions REPLACE "^[0-9a-f]+ T " "")
    list (SORT functions)
    list (REMOVE_DUPLICATES functions)
    list (JOIN functions "\n    " exports)

    get_filename_component (folder "${OUTPUT}" DIRECTORY)
    get_filename_component (name "${OUTPUT}" NAME)
    get_filename_component (stem "${OUTPUT}" NAME_WE)
    file (WRITE "${folder}/${stem}.def" "LIBRARY \"${dll}\"\nEXPORTS\n    ${exports}\n")

    # dlltool names its temporary objects after the output path and keeps those names in the
    # library; run in the output folder they hold no path of the build machine.
    execute_process (COMMAND "${DLLTOOL}" --deterministic-libraries --input-def "${stem}.def"
                             --dllname "${dll}" --output-delaylib "${name}"
        WORKING_DIRECTORY "${folder}"
        RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "dlltool could not make ${OUTPUT}")
    endif()
    return()
endif()

#===============================================================================
# Makes a delay-import library for each of ORVEL_DELAY_LOADED_DLLS and links the framework's
# modules against it in place of the plain import library.
function (_orvel_delay_load_framework_imports)
    if (TARGET orvel_delay_import_libraries)
        return()
    endif()

    set (dir "${CMAKE_BINARY_DIR}/delay-import-libraries")
    set (outputs)
    foreach (dll IN LISTS ORVEL_DELAY_LOADED_DLLS)
        find_library (ORVEL_${dll}_IMPORT_LIBRARY NAMES lib${dll}.a REQUIRED
            DOC "MinGW-w64's import library of ${dll}.dll")
        set (library "${dir}/lib${dll}-delay.a")
        add_custom_command (OUTPUT "${library}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
            COMMAND "${CMAKE_COMMAND}" -DIMPORT_LIBRARY=${ORVEL_${dll}_IMPORT_LIBRARY} -DOUTPUT=${library}
                    -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            DEPENDS "${ORVEL_${dll}_IMPORT_LIBRARY}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            COMMENT "Making a delay-import library for ${dll}.dll"
            VERBATIM)
        list (APPEND outputs "${library}")

        add_library (orvel::delay_${dll} STATIC IMPORTED GLOBAL)
        set_target_properties (orvel::delay_${dll} PROPERTIES IMPORTED_LOCATION "${library}")
        add_dependencies (orvel::delay_${dll} orvel_delay_import_libraries)
    endforeach()
    add_custom_target (orvel_delay_import_libraries DEPENDS ${outputs})

    foreach (module juce_core juce_gui_basics)
        get_target_property (libraries ${module} INTERFACE_LINK_LIBRARIES)
        foreach (dll IN LISTS ORVEL_DELAY_LOADED_DLLS)
            list (TRANSFORM libraries REPLACE "^${dll}$" orvel::delay_${dll})
        endforeach()
        set_target_properties (${module} PROPERTIES INTERFACE_LINK_LIBRARIES "${libraries}")
    endforeach()
endfunction()

# <target> lists src/WindowsStartup.cpp among its Windows sources (cmake/Program.cmake). The image
# step is packaging/windows/set_load_config.py, run with ORVEL_PYTHON.
function (orvel_harden_dll_search target)
    _orvel_delay_load_framework_imports()

    # Without its entry point the linker would only warn and start the program unguarded.
    set (startup "${PROJECT_SOURCE_DIR}/src/WindowsStartup.cpp")
    get_target_property (sources ${target} SOURCES)
    get_target_property (folder ${target} SOURCE_DIR)
    set (listed FALSE)
    foreach (source IN LISTS sources)
        cmake_path (ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE)
        if (source STREQUAL startup)
            set (listed TRUE)
        endif()
    endforeach()
    if (NOT listed)
        message (FATAL_ERROR "${target} does not compile ${startup}, its guarded entry point; "
                             "list it among the Windows sources in CMakeLists.txt")
    endif()

    # Named in the message with which it refuses to start where it cannot be protected.
    set_property (SOURCE "${startup}" TARGET_DIRECTORY ${target}
        APPEND PROPERTY COMPILE_DEFINITIONS "ORVEL_PROGRAM_NAME=\"${PROJECT_NAME}\"")
    target_link_options (${target} PRIVATE "LINKER:--entry,orvelWindowsStartup")

    set (script "${_orvel_windows_packaging_dir}/set_load_config.py")
    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND "${ORVEL_PYTHON}" "${script}" "$<TARGET_FILE:${target}>" "${CMAKE_NM}"
        COMMENT "Pointing ${target}'s load configuration directory at _load_config_used"
        VERBATIM)
    # The step runs as part of linking, so a change of it relinks.
    set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
