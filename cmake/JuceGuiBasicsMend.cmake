# Compiles juce_gui_basics with one patch applied to one of its files: the Windows repaint
# fallback (packaging/windows/juce-vblank-fallback.patch) or the Linux window's resting vblank
# timer (packaging/linux/juce-vblank-rest.patch). The framework stays untouched: the build
# copies the module's one translation unit and the file the patch names into the build tree,
# and compiles the copy in place of the original; every other file still comes from the
# framework.
#
# Included from a project it offers orvel_mend_juce_gui_basics (<patch>), which rewires the
# juce_gui_basics target. Run with
# `cmake -DMODULE=<juce_gui_basics folder> -DPATCH=<patch> -DFILE=<file in the module> -DOUTPUT=<folder> -P ...`
# it writes the patched copy, failing when the patch does not apply exactly.

if (CMAKE_SCRIPT_MODE_FILE)
    file (REMOVE_RECURSE "${OUTPUT}")
    get_filename_component (folder "${OUTPUT}/${FILE}" DIRECTORY)
    file (MAKE_DIRECTORY "${folder}")

    # Some framework files have CRLF line ends, which a patch kept in git cannot carry reliably.
    file (READ "${MODULE}/${FILE}" text)
    string (REPLACE "\r\n" "\n" text "${text}")
    file (WRITE "${OUTPUT}/${FILE}" "${text}")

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
# The patch names the one file it changes as juce_gui_basics/<file>.
function (orvel_mend_juce_gui_basics patch)
    file (STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/juce_gui_basics/")
    list (LENGTH targets count)
    if (NOT count EQUAL 1)
        message (FATAL_ERROR "${patch} must change exactly one file of juce_gui_basics")
    endif()
    string (REGEX REPLACE "^\\+\\+\\+ b/juce_gui_basics/([^\t ]+).*" "\\1" changed "${targets}")

    set (module "${JUCE_MODULES_DIR}/juce_gui_basics")
    # The copy keeps the module's folder name, as the patch names its file by it.
    set (output "${CMAKE_BINARY_DIR}/orvel_juce_patched/juce_gui_basics")
    set (unit "${output}/juce_gui_basics.cpp")
    get_filename_component (name "${patch}" NAME)

    get_target_property (sources juce_gui_basics INTERFACE_SOURCES)
    list (FIND sources "${module}/juce_gui_basics.cpp" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "juce_gui_basics no longer compiles ${module}/juce_gui_basics.cpp "
                             "(is a second patch applied?)")
    endif()

    add_custom_command (OUTPUT "${unit}" "${output}/${changed}"
        COMMAND "${CMAKE_COMMAND}" -DMODULE=${module} -DPATCH=${patch} -DFILE=${changed}
                -DOUTPUT=${output} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS "${module}/juce_gui_basics.cpp" "${module}/${changed}" "${patch}"
                "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Patching JUCE's juce_gui_basics with ${name}"
        VERBATIM)

    # The copy's own folder resolves its patched include; the framework's folder the rest; the
    # project's src/ the mends' shared timing (VBlankRest.h).
    set_source_files_properties ("${unit}" PROPERTIES
        INCLUDE_DIRECTORIES "${module};${PROJECT_SOURCE_DIR}/src"
        OBJECT_DEPENDS "${output}/${changed};${PROJECT_SOURCE_DIR}/src/VBlankRest.h")

    list (REMOVE_AT sources ${at})
    list (INSERT sources ${at} "${unit}")
    set_target_properties (juce_gui_basics PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
