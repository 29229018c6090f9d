# Compiles juce_gui_basics for Windows with packaging/windows/juce-vblank-fallback.patch
# applied, so windows keep repainting where the display gives no vblank signal (Wine, some
# virtual and remote displays). The framework stays untouched: the build copies the module's
# one translation unit and the one file the patch changes into the build tree, and compiles
# the copy in place of the original; every other file still comes from the framework.
#
# Included from a project it rewires the juce_gui_basics target. Run with
# `cmake -DMODULE=<juce_gui_basics folder> -DPATCH=<patch> -DOUTPUT=<folder> -P ...` it writes
# the patched copy, failing when the patch does not apply exactly.

set (_orvel_vblank_windowing "native/juce_win32_Windowing.cpp")

if (CMAKE_SCRIPT_MODE_FILE)
    file (REMOVE_RECURSE "${OUTPUT}")
    file (MAKE_DIRECTORY "${OUTPUT}/native")

    # The framework file has CRLF line ends, which a patch kept in git cannot carry reliably.
    file (READ "${MODULE}/${_orvel_vblank_windowing}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    file (WRITE "${OUTPUT}/${_orvel_vblank_windowing}" "${text}")

    find_program (PATCH_PROGRAM patch REQUIRED)
    execute_process (COMMAND "${PATCH_PROGRAM}" --batch --fuzz=0 --no-backup-if-mismatch
                             -p1 -d "${OUTPUT}/.." -i "${PATCH}"
        RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "${PATCH} does not apply to ${MODULE}; it was made for JUCE 7.0.5.")
    endif()

    file (COPY_FILE "${MODULE}/juce_gui_basics.cpp" "${OUTPUT}/juce_gui_basics.cpp")
    return()
endif()

#===============================================================================
function (_orvel_mend_vblank)
    set (module "${JUCE_MODULES_DIR}/juce_gui_basics")
    set (patch "${PROJECT_SOURCE_DIR}/packaging/windows/juce-vblank-fallback.patch")
    # The patch names its file as juce_gui_basics/native/..., so the copy keeps that folder.
    set (output "${CMAKE_BINARY_DIR}/orvel_juce_patched/juce_gui_basics")
    set (unit "${output}/juce_gui_basics.cpp")

    add_custom_command (OUTPUT "${unit}" "${output}/${_orvel_vblank_windowing}"
        COMMAND "${CMAKE_COMMAND}" -DMODULE=${module} -DPATCH=${patch} -DOUTPUT=${output}
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS "${module}/juce_gui_basics.cpp" "${module}/${_orvel_vblank_windowing}" "${patch}"
                "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Patching JUCE's Windows vblank pacing"
        VERBATIM)

    # The copy's own folder resolves its patched include; the framework's folder the rest.
    set_source_files_properties ("${unit}" PROPERTIES
        INCLUDE_DIRECTORIES "${module}"
        OBJECT_DEPENDS "${output}/${_orvel_vblank_windowing}")

    get_target_property (sources juce_gui_basics INTERFACE_SOURCES)
    list (FIND sources "${module}/juce_gui_basics.cpp" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "juce_gui_basics no longer compiles ${module}/juce_gui_basics.cpp")
    endif()
    list (REMOVE_AT sources ${at})
    list (INSERT sources ${at} "${unit}")
    set_target_properties (juce_gui_basics PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

_orvel_mend_vblank()
