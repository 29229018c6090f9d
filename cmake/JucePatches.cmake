# Compiles juce_gui_basics with the project's patches (patches/juce-<version>/*.patch) applied to
# copies of the files they change. The framework stays untouched: the build copies the module's
# one translation unit and each file a patch names into the build tree, applies the patches in
# the order given, and compiles the copy in place of the original; every other file still comes
# from the framework.
#
#   orvel_patch_juce_gui_basics (<patch>...)
#
# It admits any number of patches, given in one call, each changing one or more files of
# juce_gui_basics and nothing else (a unified diff whose paths run from the modules folder,
# `--- a/juce_gui_basics/<file>` and `+++ b/juce_gui_basics/<file>`). A patched file must be
# one that juce_gui_basics.cpp includes itself: a file included from another of the
# framework's files would still come from the framework. Patches of other modules are not
# admitted. Each patch applies exactly (patch --fuzz=0) or the build stops.
#
# A patch is made for one version of the framework, and is kept in that version's folder,
# patches/juce-<version>/, under the same name for every version; a build applies the one for the
# version it compiles, and none on any other. To make one for another version: copy that
# version's file to a/juce_gui_basics/<file> and b/juce_gui_basics/<file> with LF line ends,
# carry the change over into b/, and write the patch's description followed by
# `diff -u a/juce_gui_basics/<file> b/juce_gui_basics/<file>` to patches/juce-<version>/<name>.
#
# Run with `cmake -DMODULE=<juce_gui_basics folder> -DPATCHES=<patch;...> -DFILES=<file;...>
# -DOUTPUT=<folder> -P ...` it writes the patched copy, failing when a patch does not apply.
#
#   orvel_window_patches (<variable>)
#
# sets <variable> to the patches this build applies (see ORVEL_WINDOW_PATCHES below).

if (CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    file (REMOVE_RECURSE "${OUTPUT}")

    # Some framework files have CRLF line ends, which a patch kept in git cannot carry reliably.
    foreach (file IN LISTS FILES)
        get_filename_component (folder "${OUTPUT}/${file}" DIRECTORY)
        file (MAKE_DIRECTORY "${folder}")
        file (READ "${MODULE}/${file}" text)
        string (REPLACE "\r\n" "\n" text "${text}")
        file (WRITE "${OUTPUT}/${file}" "${text}")
    endforeach()

    find_program (PATCH_PROGRAM patch REQUIRED)
    foreach (patch IN LISTS PATCHES)
        execute_process (COMMAND "${PATCH_PROGRAM}" --batch --fuzz=0 --no-backup-if-mismatch
                                 -p1 -d "${OUTPUT}/.." -i "${patch}"
            RESULT_VARIABLE failed)
        if (failed)
            get_filename_component (made_for "${patch}" DIRECTORY)
            get_filename_component (made_for "${made_for}" NAME)
            string (REGEX REPLACE "^juce-" "" made_for "${made_for}")
            message (FATAL_ERROR "${patch} does not apply to ${MODULE}; it was made for JUCE ${made_for}.")
        endif()
    endforeach()

    file (COPY_FILE "${MODULE}/juce_gui_basics.cpp" "${OUTPUT}/juce_gui_basics.cpp")
    return()
endif()

#===============================================================================
# The patches of the framework's window code, "<platform>|<patch>|<what a build without it
# loses>"; each is patches/juce-<version>/<patch> for the versions it is made for.
set (ORVEL_WINDOW_PATCHES
    "Windows|juce-windows-vblank-fallback.patch|where the display gives no vertical blank (Wine, some virtual machines and remote sessions) the window never repaints after its first frame, and elsewhere the framework wakes on every vertical blank for as long as the window is open"
    "Linux|juce-linux-vblank-rest.patch|the window's timer wakes the program about 800 times a second for as long as the window is open, where it would rest while nothing changes")

# The patches for CMAKE_SYSTEM_NAME on JUCE_VERSION (the Linux one unless ORVEL_LINUX_VBLANK_REST
# is OFF). One that is not made for this version is left out, and a warning names it, the
# versions it is made for and what the program loses without it.
function (orvel_window_patches variable)
    get_filename_component (folder "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../patches" ABSOLUTE)
    set (chosen "")
    foreach (entry IN LISTS ORVEL_WINDOW_PATCHES)
        string (REPLACE "|" ";" entry "${entry}")
        list (GET entry 0 platform)
        list (GET entry 1 patch)
        list (GET entry 2 loss)
        if (NOT CMAKE_SYSTEM_NAME STREQUAL platform OR (platform STREQUAL "Linux" AND NOT ORVEL_LINUX_VBLANK_REST))
            continue()
        endif()
        if (EXISTS "${folder}/juce-${JUCE_VERSION}/${patch}")
            list (APPEND chosen "${folder}/juce-${JUCE_VERSION}/${patch}")
        else()
            file (GLOB made RELATIVE "${folder}" "${folder}/juce-*/${patch}")
            list (TRANSFORM made REPLACE "^juce-([^/]+)/.*$" "\\1")
            list (SORT made COMPARE NATURAL)
            list (JOIN made ", " made)
            message (WARNING "JUCE ${JUCE_VERSION}: ${patch} is left out, as patches/ has it made for "
                             "JUCE ${made} only. Without it ${loss}.")
        endif()
    endforeach()
    set (${variable} "${chosen}" PARENT_SCOPE)
endfunction()

function (orvel_patch_juce_gui_basics)
    set (changed "")
    set (names "")
    foreach (patch IN LISTS ARGN)
        file (STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
        if (NOT targets)
            message (FATAL_ERROR "${patch} changes no file")
        endif()
        foreach (target IN LISTS targets)
            if (NOT target MATCHES "^\\+\\+\\+ b/juce_gui_basics/([^\t ]+)")
                message (FATAL_ERROR "${patch} must change files of juce_gui_basics only, not ${target}")
            endif()
            list (APPEND changed "${CMAKE_MATCH_1}")
        endforeach()
        get_filename_component (name "${patch}" NAME)
        list (APPEND names "${name}")
    endforeach()
    list (REMOVE_DUPLICATES changed)
    list (JOIN names ", " names)

    set (module "${JUCE_MODULES_DIR}/juce_gui_basics")
    # The copy keeps the module's folder name, as the patches name their files by it.
    set (output "${CMAKE_BINARY_DIR}/orvel_juce_patched/juce_gui_basics")
    set (unit "${output}/juce_gui_basics.cpp")

    get_target_property (sources juce_gui_basics INTERFACE_SOURCES)
    list (FIND sources "${module}/juce_gui_basics.cpp" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "juce_gui_basics no longer compiles ${module}/juce_gui_basics.cpp "
                             "(are patches given in two calls? give them all in one)")
    endif()

    set (originals "${changed}")
    list (TRANSFORM originals PREPEND "${module}/")
    set (copies "${changed}")
    list (TRANSFORM copies PREPEND "${output}/")

    add_custom_command (OUTPUT "${unit}" ${copies}
        COMMAND "${CMAKE_COMMAND}" -DMODULE=${module} "-DPATCHES=${ARGN}" "-DFILES=${changed}"
                -DOUTPUT=${output} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS "${module}/juce_gui_basics.cpp" ${originals} ${ARGN}
                "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Patching JUCE's juce_gui_basics with ${names}"
        VERBATIM)

    # The copy's own folder resolves its patched includes; the framework's folder the rest; the
    # project's src/ the patches' shared timing (VBlankRest.h).
    set_source_files_properties ("${unit}" PROPERTIES
        INCLUDE_DIRECTORIES "${module};${PROJECT_SOURCE_DIR}/src"
        OBJECT_DEPENDS "${copies};${PROJECT_SOURCE_DIR}/src/VBlankRest.h")

    list (REMOVE_AT sources ${at})
    list (INSERT sources ${at} "${unit}")
    set_target_properties (juce_gui_basics PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
