# THIRD-PARTY-NOTICES.txt with the program: every component compiled into it, each with its
# licence and notices, read when the program is built. The framework's own licence comes from
# Debian's copyright file of juce-modules-source, or from an upstream tree's LICENSE.md; the
# libraries the framework keeps inside its modules (upstream JUCE's zlib, libpng and libjpeg,
# JUCE 8's HarfBuzz and SheenBidi) from their licence files in the tree that is compiled; the
# libraries the Windows build compiles from the copyright files of their Debian packages.
# On Linux and Windows the file goes beside the program; on macOS into the bundle's
# Contents/Resources (Contents/MacOS is for code only).
#
#   orvel_add_third_party_notices (<target>)
#
# Run with `cmake -DENTRIES=<file> -DOUTPUT=<file> -P ...` it writes the notices from ENTRIES,
# a CMake file of orvel_notice() calls written at configure time:
#   orvel_notice (<name> <version or VERSION_FROM changelog> <what it is> <licence file>
#                 [STATE <regex of a sentence the licence asks to be stated>]
#                 [OPENING_COMMENT | EXCERPT <first words> <last words>]
#                 [FROM <where the licence text comes from>])
# OPENING_COMMENT takes only the file's first comment, where a C header keeps its licence;
# EXCERPT the text from the first words to the last, where a file quotes it among its code.
# Run with `cmake -DJUCE_MODULES=<modules folder> -DJUCE_VERSION=<version>
# -DJUCE_MODULE_NAMES=<module;...> [-DJUCE_LICENCE=ON] -DOUTPUT=<file> -P ...` it writes the
# entries of the libraries the tree's modules compile in to OUTPUT (and with JUCE_LICENCE,
# JUCE's own from the tree's LICENSE.md, as a build on upstream JUCE does), failing when a
# licence is missing.

include ("${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake")

# "its modules a, b and c", of the modules compiled in.
function (_orvel_juce_modules_phrase out)
    list (JOIN ARGN ", " phrase)
    string (REGEX REPLACE ", ([^,]+)$" " and \\1" phrase "${phrase}")
    set (${out} "its modules ${phrase}" PARENT_SCOPE)
endfunction()

# "[==[<file>]==] <options>" of the first licence file that exists of <candidates>: each a file,
# or "<file>|<orvel_notice options>" where the licence is only part of it.
function (_orvel_first_existing out)
    foreach (candidate IN LISTS ARGN)
        string (FIND "${candidate}" "|" bar)
        set (options "")
        if (bar GREATER -1)
            math (EXPR after "${bar} + 1")
            string (SUBSTRING "${candidate}" ${after} -1 options)
            string (SUBSTRING "${candidate}" 0 ${bar} candidate)
        endif()
        if (EXISTS "${candidate}")
            set (${out} "[==[${candidate}]==] ${options}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    string (REGEX REPLACE "\\|[^;]*" "" files "${ARGN}")
    list (JOIN files ", " files)
    message (FATAL_ERROR "None of these licence files is in the JUCE tree: ${files}. The notices "
        "need the framework's licence files: set ORVEL_JUCE_SOURCE_DIR to JUCE's source tree.")
endfunction()

# The framework's own entry, from the licence of an upstream tree.
function (_orvel_juce_licence_entry out modules version)
    _orvel_juce_modules_phrase (compiled ${ARGN})
    get_filename_component (tree "${modules}/.." ABSOLUTE)
    _orvel_first_existing (licence "${tree}/LICENSE.md")
    set (${out} "orvel_notice ([==[JUCE]==] [==[${version}]==]\n"
        "    [==[The application framework, ${compiled}, compiled in from the JUCE source tree. Its licence follows; the program's own licence is in LICENSE.]==]\n"
        "    ${licence} FROM [==[JUCE's LICENSE.md]==])\n" PARENT_SCOPE)
endfunction()

# The entries of the libraries JUCE keeps inside the modules compiled in (ARGN): each library
# whose folder is in the tree goes in with its module, so the tree that is compiled decides.
# Upstream JUCE has its own zlib, libpng and libjpeg, which Debian's leaves out; JUCE 8 adds
# HarfBuzz and SheenBidi, and up to 8.0.3 kept CHOC with QuickJS in juce_core.
function (_orvel_juce_library_entries out modules version)
    set (compiled ${ARGN})
    set (entries "")
    # <module> <folder> <name> <what it is> LICENCE <candidate, relative to the folder>...
    # [STATE <regex>] FROM <where the licence text comes from>
    function (_orvel_library module folder name what)
        cmake_parse_arguments (ARG "" "STATE;FROM" "LICENCE" ${ARGN})
        list (FIND compiled "${module}" at)
        if (at EQUAL -1 OR NOT IS_DIRECTORY "${modules}/${module}/${folder}")
            return()
        endif()
        list (TRANSFORM ARG_LICENCE PREPEND "${modules}/${module}/${folder}/")
        _orvel_first_existing (licence ${ARG_LICENCE})
        set (state "")
        if (DEFINED ARG_STATE)
            set (state " STATE [==[${ARG_STATE}]==]")
        endif()
        string (APPEND entries "orvel_notice ([==[${name}]==] [==[(as included in JUCE ${version})]==]\n"
            "    [==[${what}, compiled in from the copy in JUCE's ${module} module.]==]\n"
            "    ${licence}${state} FROM [==[${ARG_FROM}]==])\n")
        set (entries "${entries}" PARENT_SCOPE)
    endfunction()

    # Newer JUCE keeps a library's licence in a file of its own; older in its header.
    _orvel_library (juce_core zip/zlib "zlib" "The compression library"
        LICENCE LICENSE "zlib.h|OPENING_COMMENT" FROM "the licence of JUCE's copy of zlib")
    _orvel_library (juce_core javascript/choc "CHOC" "The C++ classes JUCE's JavaScript engine is built on"
        LICENCE "javascript/choc_javascript.h|EXCERPT [==[CHOC is (C)]==] [==[PERFORMANCE OF THIS SOFTWARE.]==]"
        FROM "the opening comment of JUCE's copy of CHOC")
    _orvel_library (juce_core javascript/choc "QuickJS" "The JavaScript engine, as CHOC carries it"
        LICENCE "javascript/choc_javascript_QuickJS.h|EXCERPT [==[QuickJS Javascript Engine License:]==] [==[THE SOFTWARE.]==]"
        FROM "the licence CHOC quotes in its copy of QuickJS")
    _orvel_library (juce_graphics image_formats/pnglib "libpng" "The PNG decoder"
        LICENCE LICENSE "png.h|OPENING_COMMENT" FROM "the licence of JUCE's copy of libpng")
    _orvel_library (juce_graphics image_formats/jpglib "libjpeg (Independent JPEG Group)" "The JPEG decoder"
        LICENCE README STATE "[Tt]his software is based in part on the work of[ \n]+the Independent JPEG Group"
        FROM "the README of JUCE's copy of the IJG library, which holds its legal terms")
    _orvel_library (juce_graphics fonts/harfbuzz "HarfBuzz" "The text shaping engine"
        LICENCE COPYING FROM "the licence of JUCE's copy of HarfBuzz")
    _orvel_library (juce_graphics unicode/sheenbidi "SheenBidi" "The Unicode bidirectional algorithm"
        LICENCE LICENSE FROM "the licence of JUCE's copy of SheenBidi")

    set (${out} "${entries}" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE AND JUCE_MODULES)
    set (entries "")
    if (JUCE_LICENCE)
        _orvel_juce_licence_entry (entries "${JUCE_MODULES}" "${JUCE_VERSION}" ${JUCE_MODULE_NAMES})
    endif()
    _orvel_juce_library_entries (libraries "${JUCE_MODULES}" "${JUCE_VERSION}" ${JUCE_MODULE_NAMES})
    file (WRITE "${OUTPUT}" "${entries}${libraries}")
    return()
endif()

if (CMAKE_SCRIPT_MODE_FILE)
    set (text "")
    set (contents "")

    function (orvel_notice name version what copyright)
        cmake_parse_arguments (ARG "OPENING_COMMENT" "STATE;FROM" "EXCERPT" ${ARGN})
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
        elseif (ARG_EXCERPT)
            list (GET ARG_EXCERPT 0 first)
            list (GET ARG_EXCERPT 1 last)
            string (FIND "${licence}" "${first}" from)
            if (from GREATER -1)
                string (SUBSTRING "${licence}" ${from} -1 licence)
                string (FIND "${licence}" "${last}" to)
            endif()
            if (from EQUAL -1 OR to EQUAL -1)
                message (FATAL_ERROR "${copyright} no longer holds its licence from \"${first}\" to \"${last}\"")
            endif()
            string (LENGTH "${last}" length)
            math (EXPR to "${to} + ${length}")
            string (SUBSTRING "${licence}" 0 ${to} licence)
            string (APPEND licence "\n")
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
        _orvel_juce_licence_entry (entries "${JUCE_MODULES_DIR}" "${JUCE_VERSION}" ${ORVEL_JUCE_MODULES})
    else()
        _orvel_juce_modules_phrase (compiled ${ORVEL_JUCE_MODULES})
        # Debian licenses JUCE 7 under the GPL v3, the program's own licence, and JUCE 8 under
        # the AGPL v3, whose text its copyright file carries.
        file (READ "/usr/share/doc/juce-modules-source/copyright" copyright)
        string (REGEX MATCH "\nFiles: \\*\n(Copyright:[^\n]*\n( [^\n]*\n)*)?License: ([^\n]+)" licence "${copyright}")
        if (CMAKE_MATCH_3 STREQUAL "GPL-3")
            set (licence "the GNU General Public License version 3, whose full text is in LICENSE")
        elseif (CMAKE_MATCH_3 STREQUAL "AGPL-3")
            set (licence "the GNU Affero General Public License version 3, whose full text follows")
        else()
            message (FATAL_ERROR "Debian's juce-modules-source names its licence \"${CMAKE_MATCH_3}\", "
                "which the notices do not know (cmake/ThirdPartyNotices.cmake)")
        endif()
        _orvel_doc_notice (entries "JUCE ${JUCE_VERSION}"
            "The application framework, ${compiled}, compiled in from Debian's juce-modules-source. Licensed under ${licence}." juce-modules-source)
    endif()
    _orvel_juce_library_entries (libraries "${JUCE_MODULES_DIR}" "${JUCE_VERSION}" ${ORVEL_JUCE_MODULES})
    string (APPEND entries "${libraries}")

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
    elseif (ORVEL_PANEL_TYPEFACE)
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
