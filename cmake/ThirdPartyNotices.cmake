# THIRD-PARTY-NOTICES.txt with the program: every component compiled into it, each with its
# licence and notices, read when the program is built. With Debian's JUCE they come from the
# copyright files of the Debian packages compiled in; with upstream JUCE, which compiles its
# own zlib, libpng and libjpeg, from the licence files of the framework tree that is compiled.
# On Linux and Windows the file goes beside the program; on macOS into the bundle's
# Contents/Resources (Contents/MacOS is for code only).
#
#   orvel_add_third_party_notices (<target>)
#
# Run with `cmake -DENTRIES=<file> -DOUTPUT=<file> -P ...` it writes the notices from ENTRIES,
# a CMake file of orvel_notice() calls written at configure time:
#   orvel_notice (<name> <version or VERSION_FROM changelog> <what it is> <licence file>
#                 [STATE <regex of a sentence the licence asks to be stated>]
#                 [OPENING_COMMENT] [FROM <where the licence text comes from>])
# OPENING_COMMENT takes only the file's first comment, where a C header keeps its licence.
# Run with `cmake -DJUCE_MODULES=<modules folder> -DJUCE_VERSION=<version>
# -DJUCE_MODULE_NAMES=<module;...> -DOUTPUT=<file> -P ...` it writes the entries of an upstream
# JUCE tree to OUTPUT, failing when a licence is missing.

include ("${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake")

# "its modules a, b and c", of the modules compiled in.
function (_orvel_juce_modules_phrase out)
    list (JOIN ARGN ", " phrase)
    string (REGEX REPLACE ", ([^,]+)$" " and \\1" phrase "${phrase}")
    set (${out} "its modules ${phrase}" PARENT_SCOPE)
endfunction()

# The entries of the framework's tree: its licence and those of the libraries it compiles in.
function (_orvel_juce_tree_entries out modules version)
    _orvel_juce_modules_phrase (compiled ${ARGN})
    get_filename_component (tree "${modules}/.." ABSOLUTE)
    set (entries "")

    # Newer JUCE keeps each library's licence in a file of its own; older in its header.
    function (_orvel_first_existing out)
        foreach (candidate IN LISTS ARGN)
            string (REPLACE "|" ";" candidate "${candidate}")
            list (GET candidate 0 file)
            if (EXISTS "${file}")
                list (LENGTH candidate count)
                set (flags "")
                if (count GREATER 1)
                    list (GET candidate 1 flags)
                endif()
                set (${out} "[==[${file}]==] ${flags}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
        message (FATAL_ERROR "None of these licence files is in the JUCE tree: ${ARGN}. The notices "
            "need the framework's licence files: set ORVEL_JUCE_SOURCE_DIR to JUCE's source tree.")
    endfunction()

    _orvel_first_existing (licence "${tree}/LICENSE.md")
    string (APPEND entries "orvel_notice ([==[JUCE]==] [==[${version}]==]\n"
        "    [==[The application framework, ${compiled}, compiled in from the JUCE source tree. Its licence follows; the program's own licence is in LICENSE.]==]\n"
        "    ${licence} FROM [==[JUCE's LICENSE.md]==])\n")

    _orvel_first_existing (licence "${modules}/juce_core/zip/zlib/LICENSE" "${modules}/juce_core/zip/zlib/zlib.h|OPENING_COMMENT")
    string (APPEND entries "orvel_notice ([==[zlib]==] [==[(as included in JUCE ${version})]==]\n"
        "    [==[The compression library, compiled in from the copy in JUCE's juce_core module.]==]\n"
        "    ${licence} FROM [==[the licence of JUCE's copy of zlib]==])\n")

    _orvel_first_existing (licence "${modules}/juce_graphics/image_formats/pnglib/LICENSE" "${modules}/juce_graphics/image_formats/pnglib/png.h|OPENING_COMMENT")
    string (APPEND entries "orvel_notice ([==[libpng]==] [==[(as included in JUCE ${version})]==]\n"
        "    [==[The PNG decoder, compiled in from the copy in JUCE's juce_graphics module.]==]\n"
        "    ${licence} FROM [==[the licence of JUCE's copy of libpng]==])\n")

    _orvel_first_existing (licence "${modules}/juce_graphics/image_formats/jpglib/README")
    string (APPEND entries "orvel_notice ([==[libjpeg (Independent JPEG Group)]==] [==[(as included in JUCE ${version})]==]\n"
        "    [==[The JPEG decoder, compiled in from the copy in JUCE's juce_graphics module.]==]\n"
        "    ${licence} STATE [==[[Tt]his software is based in part on the work of[ \n]+the Independent JPEG Group]==]\n"
        "    FROM [==[the README of JUCE's copy of the IJG library, which holds its legal terms]==])\n")

    set (${out} "${entries}" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE AND JUCE_MODULES)
    _orvel_juce_tree_entries (entries "${JUCE_MODULES}" "${JUCE_VERSION}" ${JUCE_MODULE_NAMES})
    file (WRITE "${OUTPUT}" "${entries}")
    return()
endif()

if (CMAKE_SCRIPT_MODE_FILE)
    set (text "")
    set (contents "")

    function (orvel_notice name version what copyright)
        cmake_parse_arguments (ARG "OPENING_COMMENT" "STATE;FROM" "" ${ARGN})
        if (NOT EXISTS "${copyright}")
            message (FATAL_ERROR "The licence file of ${name}, ${copyright}, does not exist")
        endif()
        if (version MATCHES "^VERSION_FROM (.+)$")
            file (STRINGS "${CMAKE_MATCH_1}" first LIMIT_COUNT 1)
            string (REGEX REPLACE "^([^ ]+) \\(([^)]+)\\).*" "(Debian source package \\1 \\2)" version "${first}")
        endif()
        file (READ "${copyright}" licence)
        if (ARG_OPENING_COMMENT)
            string (REGEX MATCH "/\\*([^*]|\\*+[^*/])*\\*+/" licence "${licence}")
            if (licence STREQUAL "")
                message (FATAL_ERROR "${copyright} opens with no comment to take the licence from")
            endif()
        endif()
        if (NOT ARG_FROM)
            set (ARG_FROM "Debian's copyright file of the package")
        endif()

        set (entry "${name} ${version}")
        string (REGEX REPLACE "." "=" rule "${entry}")
        string (APPEND text "\n\n${rule}\n${entry}\n${rule}\n\n${what}\n")
        if (DEFINED ARG_STATE)
            string (REGEX MATCH "${ARG_STATE}" sentence "${licence}")
            if (sentence STREQUAL "")
                message (FATAL_ERROR "${copyright} no longer holds the notice ${ARG_STATE}")
            endif()
            string (REGEX REPLACE "[ \n]+" " " sentence "${sentence}")
            string (SUBSTRING "${sentence}" 0 1 first)
            string (SUBSTRING "${sentence}" 1 -1 rest)
            string (TOUPPER "${first}" first)
            string (APPEND text "\n${first}${rest}.\n")
        endif()
        string (APPEND text "\nFrom ${ARG_FROM}:\n\n${licence}")
        set (text "${text}" PARENT_SCOPE)
        set (contents "${contents}  - ${entry}\n" PARENT_SCOPE)
    endfunction()

    include ("${ENTRIES}")
    file (WRITE "${OUTPUT}" "${HEADER}\n\n${contents}${text}")
    return()
endif()

#===============================================================================
# "(Debian <package> <version>, ...)" of the installed packages.
function (_orvel_package_versions out)
    set (named "")
    foreach (package IN LISTS ARGN)
        orvel_debian_package_version (version ${package} "; its copyright file goes into the notices")
        list (APPEND named "${package} ${version}")
    endforeach()
    list (JOIN named ", " named)
    set (${out} "(Debian ${named})" PARENT_SCOPE)
endfunction()

# An entry for files of the installed <packages>, with the first one's copyright file.
function (_orvel_doc_notice out name what)
    _orvel_package_versions (version ${ARGN})
    list (GET ARGN 0 package)
    string (APPEND ${out} "orvel_notice ([==[${name}]==] [==[${version}]==] [==[${what}]==]\n"
                          "              [==[/usr/share/doc/${package}/copyright]==])\n")
    set (${out} "${${out}}" PARENT_SCOPE)
endfunction()

function (orvel_add_third_party_notices target)
    set (entries "")
    set (depends "")
    if (ORVEL_JUCE_OWN_LIBRARIES)
        _orvel_juce_tree_entries (entries "${JUCE_MODULES_DIR}" "${JUCE_VERSION}" ${ORVEL_JUCE_MODULES})
    else()
        _orvel_juce_modules_phrase (compiled ${ORVEL_JUCE_MODULES})
        _orvel_doc_notice (entries "JUCE ${JUCE_VERSION}"
            "The application framework, ${compiled}, compiled in from Debian's juce-modules-source. Licensed under the GNU General Public License version 3, whose full text is in LICENSE." juce-modules-source)
    endif()

    if (CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT ORVEL_JUCE_OWN_LIBRARIES)
        foreach (library IN ITEMS "libpng|orvel_libpng_build|The PNG decoder, compiled in statically from Debian's source package"
                                  "libjpeg-turbo|orvel_libjpeg_build|The JPEG decoder, compiled in statically from Debian's source package")
            string (REPLACE "|" ";" library "${library}")
            list (GET library 0 name)
            list (GET library 1 project)
            list (GET library 2 what)
            ExternalProject_Get_Property (${project} SOURCE_DIR)
            set (sentence "")
            if (name STREQUAL "libjpeg-turbo")
                set (sentence " STATE [==[[Tt]his software is based in part on the work of[ \n]+the Independent JPEG Group]==]")
            endif()
            string (APPEND entries "orvel_notice ([==[${name}]==] [==[VERSION_FROM ${SOURCE_DIR}/debian/changelog]==]\n"
                                   "              [==[${what}.]==] [==[${SOURCE_DIR}/debian/copyright]==]${sentence})\n")
            list (APPEND depends ${project})
        endforeach()
        _orvel_doc_notice (entries "zlib"
            "The compression library libpng uses, linked in statically." libz-mingw-w64-dev)
        _orvel_doc_notice (entries "GCC run-time libraries: libstdc++, libgcc, libssp and the compiler's start-up objects"
            "The C++ standard library, the compiler's support library and its stack protector's run-time, linked in statically. They are covered by the GCC Runtime Library Exception, version 3.1, quoted below."
            g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
        _orvel_doc_notice (entries "MinGW-w64 run-time: C run-time start-up code, libmingwex, winpthreads and import libraries"
            "The program's start-up code, C library extensions, POSIX threads for Windows and the import libraries of Windows' DLLs (the delay-import ones are made from them), linked in statically."
            mingw-w64-x86-64-dev)
    elseif (TARGET make_panel_typeface)
        string (APPEND entries "orvel_notice ([==[The panel's typeface: glyphs of ${ORVEL_PANEL_FONT}]==] [==[]==]\n"
                               "              [==[The program draws its text with glyph outlines taken from this font file when it is built. The same licence is beside the program as font-licence.txt.]==]\n"
                               "              [==[${ORVEL_PANEL_FONT_NOTICE}]==])\n")
    endif()

    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_notices")
    set (list_file "${dir}/entries.cmake")
    file (CONFIGURE OUTPUT "${list_file}" CONTENT "${entries}" @ONLY)

    set (output "$<TARGET_FILE_DIR:${target}>/THIRD-PARTY-NOTICES.txt")
    if (CMAKE_SYSTEM_NAME STREQUAL "Windows")
        set (header "Third-party components compiled into ${PROJECT_NAME}.exe ${PROJECT_VERSION}")
    elseif (APPLE)
        set (header "Third-party components compiled into ${PROJECT_NAME} ${PROJECT_VERSION} for macOS. It also uses macOS's own libraries and frameworks, which are not part of it.")
        set (output "$<TARGET_BUNDLE_CONTENT_DIR:${target}>/Resources/THIRD-PARTY-NOTICES.txt")
    elseif (ORVEL_JUCE_OWN_LIBRARIES)
        set (header "Third-party components compiled into ${PROJECT_NAME} ${PROJECT_VERSION} for Linux. It also uses the system's shared libraries (the C and C++ run-time, X11, FreeType, fontconfig), which are not part of it.")
    else()
        set (header "Third-party components compiled into ${PROJECT_NAME} ${PROJECT_VERSION} for Linux. It also uses the system's shared libraries (the C and C++ run-time, X11, FreeType, fontconfig, libpng, libjpeg), which are not part of it.")
    endif()

    add_custom_command (TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -DENTRIES=${list_file} -DHEADER=${header}
                -DOUTPUT=${output}
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Writing ${target}'s third-party notices"
        VERBATIM)
    # Written as the program is linked, so a change of the entries relinks it.
    set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list_file}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    if (depends)
        add_dependencies (${target} ${depends})
    endif()
endfunction()
