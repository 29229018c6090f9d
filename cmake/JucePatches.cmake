# Compiles framework modules with the project's patches (patches/juce-<version>/*.patch) applied
# to copies of the files they change. The framework stays untouched: the build copies a patched
# module's one translation unit and each file a patch names into the build tree, applies the
# patches in the order given, and compiles the copy in place of the original; every other file
# still comes from the framework.
#
#   orvel_patch_juce_modules (<patch>...)
#
# It admits any number of patches, given in one call, each changing one or more files of one
# module (a unified diff whose paths run from the modules folder, `--- a/<module>/<file>` and
# `+++ b/<module>/<file>`). A patched file must be one that the module's <module>.cpp includes
# itself: a file included from another of the framework's files would still come from the
# framework. Each patch applies exactly (patch --fuzz=0) or the build stops.
#
# A patch is made for one version of the framework, and is kept in that version's folder,
# patches/juce-<version>/, under the same name for every version; a build applies the one for the
# version it compiles, and none on any other. To make one for another version: copy that
# version's file to a/<module>/<file> and b/<module>/<file> with LF line ends, carry the change
# over into b/, and write the patch's description followed by
# `diff -u a/<module>/<file> b/<module>/<file>` to patches/juce-<version>/<name>.
#
# Run with `cmake -DMODULE=<module folder> -DPATCHES=<patch;...> -DFILES=<file;...>
# -DOUTPUT=<folder> -P ...` it writes the patched copy, failing when a patch does not apply.
#
#   orvel_framework_patches (<variable>)
#
# sets <variable> to the patches this build applies (see ORVEL_FRAMEWORK_PATCHES below).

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

    get_filename_component (name "${MODULE}" NAME)
    file (COPY_FILE "${MODULE}/${name}.cpp" "${OUTPUT}/${name}.cpp")
    return()
endif()

#===============================================================================
# The patches of the framework, "<platform>|<first JUCE major they are for>|<patch>|<what a build
# without it loses>"; each is patches/juce-<version>/<patch> for the versions it is made for.
set (ORVEL_FRAMEWORK_PATCHES
    "Windows|7|juce-windows-vblank-fallback.patch|where the display gives no vertical blank (Wine, some virtual machines and remote sessions) the window never repaints after its first frame, and elsewhere the framework wakes on every vertical blank for as long as the window is open"
    "Linux|7|juce-linux-vblank-rest.patch|the window's timer wakes the program about 800 times a second for as long as the window is open, where it would rest while nothing changes"
    "Linux|8|juce-linux-font-list-on-demand.patch|the framework opens every font file on the system before the first frame, though the program draws with a font it carries")

# The patches for CMAKE_SYSTEM_NAME on JUCE_VERSION (the Linux rest unless ORVEL_LINUX_VBLANK_REST
# is OFF). One that is not made for this version is left out, and a warning names it, the
# versions it is made for and what the program loses without it; one for later majors than
# this version's is not needed by it.
function (orvel_framework_patches variable)
    get_filename_component (folder "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../patches" ABSOLUTE)
    set (chosen "")
    string (REGEX MATCH "^[0-9]+" major "${JUCE_VERSION}")
    foreach (entry IN LISTS ORVEL_FRAMEWORK_PATCHES)
        string (REPLACE "|" ";" entry "${entry}")
        list (GET entry 0 platform)
        list (GET entry 1 first_major)
        list (GET entry 2 patch)
        list (GET entry 3 loss)
        if (NOT CMAKE_SYSTEM_NAME STREQUAL platform OR major LESS first_major
            OR (patch STREQUAL "juce-linux-vblank-rest.patch" AND NOT ORVEL_LINUX_VBLANK_REST))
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

function (orvel_patch_juce_modules)
    set (modules "")
    foreach (patch IN LISTS ARGN)
        file (STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
        if (NOT targets)
            message (FATAL_ERROR "${patch} changes no file")
        endif()
        set (patch_module "")
        foreach (target IN LISTS targets)
            if (NOT target MATCHES "^\\+\\+\\+ b/(juce_[a-z_]+)/([^\t ]+)")
                message (FATAL_ERROR "${patch} must change files of a framework module, not ${target}")
            endif()
            if (patch_module AND NOT patch_module STREQUAL CMAKE_MATCH_1)
                message (FATAL_ERROR "${patch} must change files of one module, not of ${patch_module} and ${CMAKE_MATCH_1}")
            endif()
            set (patch_module "${CMAKE_MATCH_1}")
            list (APPEND changed_${patch_module} "${CMAKE_MATCH_2}")
        endforeach()
        list (APPEND modules "${patch_module}")
        list (APPEND patches_${patch_module} "${patch}")
    endforeach()
    list (REMOVE_DUPLICATES modules)

    foreach (name IN LISTS modules)
        set (changed "${changed_${name}}")
        list (REMOVE_DUPLICATES changed)
        set (patches "${patches_${name}}")
        set (names "")
        foreach (patch IN LISTS patches)
            get_filename_component (patch_name "${patch}" NAME)
            list (APPEND names "${patch_name}")
        endforeach()
        list (JOIN names ", " names)

        set (module "${JUCE_MODULES_DIR}/${name}")
        # The copy keeps the module's folder name, as the patches name their files by it.
        set (output "${CMAKE_BINARY_DIR}/orvel_juce_patched/${name}")
        set (unit "${output}/${name}.cpp")

        get_target_property (sources ${name} INTERFACE_SOURCES)
        list (FIND sources "${module}/${name}.cpp" at)
        if (at EQUAL -1)
            message (FATAL_ERROR "${name} no longer compiles ${module}/${name}.cpp "
                                 "(are patches given in two calls? give them all in one)")
        endif()

        set (originals "${changed}")
        list (TRANSFORM originals PREPEND "${module}/")
        set (copies "${changed}")
        list (TRANSFORM copies PREPEND "${output}/")

        add_custom_command (OUTPUT "${unit}" ${copies}
            COMMAND "${CMAKE_COMMAND}" -DMODULE=${module} "-DPATCHES=${patches}" "-DFILES=${changed}"
                    -DOUTPUT=${output} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            DEPENDS "${module}/${name}.cpp" ${originals} ${patches}
                    "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
            COMMENT "Patching JUCE's ${name} with ${names}"
            VERBATIM)

        # The copy's own folder resolves its patched includes; the framework's folder the rest;
        # the project's src/ the window patches' shared timing (VBlankRest.h).
        set_source_files_properties ("${unit}" PROPERTIES
            INCLUDE_DIRECTORIES "${module};${PROJECT_SOURCE_DIR}/src"
            OBJECT_DEPENDS "${copies};${PROJECT_SOURCE_DIR}/src/VBlankRest.h")

        list (REMOVE_AT sources ${at})
        list (INSERT sources ${at} "${unit}")
        set_target_properties (${name} PROPERTIES INTERFACE_SOURCES "${sources}")
    endforeach()
endfunction()
