# Reads settings.cmake, the maker's settings, into variables of the same names. The file is
# read line by line rather than included, so that CMake accepts exactly what
# scripts/release.py reads: comments, blank lines and `set (NAME "value")`.
#
# A setting given on the command line (-DNAME=value) is in the cache and wins over the file.
# ORVEL_SETTINGS_NAMES lists every setting; the link targets are checked by LinkSet.cmake,
# the rest here.

#
# Run with `cmake -DSETTINGS_FILE=<file> -P Settings.cmake` it only reads and checks <file>,
# which is how the tests hold it to what the release reads.

if (CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required (VERSION 3.22)
    set (ORVEL_SETTINGS_FILE "${SETTINGS_FILE}")
else()
    set (ORVEL_SETTINGS_FILE "${CMAKE_CURRENT_LIST_DIR}/../settings.cmake")
endif()
get_filename_component (ORVEL_SETTINGS_FILE "${ORVEL_SETTINGS_FILE}" ABSOLUTE)

set (ORVEL_SETTINGS_NAMES
    ORVEL_PROJECT_NAME ORVEL_VERSION ORVEL_COMPANY_NAME ORVEL_COPYRIGHT
    ORVEL_MAKER_PAGE_URL
    ORVEL_WINDOWS_VOSSEL_URL ORVEL_WINDOWS_TRINDLE_URL ORVEL_WINDOWS_KELMORE_URL
    ORVEL_MACOS_VOSSEL_URL ORVEL_MACOS_TRINDLE_URL ORVEL_MACOS_KELMORE_URL
    ORVEL_SOURCE_URL ORVEL_SOURCE_CONTACT)

function (_orvel_settings_fail line_number)
    string (CONCAT message ${ARGN})
    message (FATAL_ERROR "settings.cmake, line ${line_number}: ${message}")
endfunction()

function (_orvel_read_settings)
    file (READ "${ORVEL_SETTINGS_FILE}" text)
    # As an editor on Windows may save it.
    string (REPLACE "\r\n" "\n" text "${text}")
    # Semicolons and brackets would split or bind the list of lines.
    string (REPLACE ";" "<semicolon>" text "${text}")
    string (REPLACE "[" "<bracket>" text "${text}")
    string (REPLACE "\n" ";" lines "${text}")
    set (number 0)
    set (seen "")
    foreach (line IN LISTS lines)
        math (EXPR number "${number} + 1")
        if (line MATCHES "^[ \t]*(#.*)?$")
            continue()
        endif()
        if (NOT line MATCHES "^set \\((ORVEL_[A-Z0-9_]+) \"([^\"\\\\$<>]*)\"\\)[ \t]*$")
            _orvel_settings_fail (${number} "expected set (NAME \"value\") with a value "
                "free of double quotes, backslashes, dollar signs and semicolons")
        endif()
        set (name "${CMAKE_MATCH_1}")
        set (value "${CMAKE_MATCH_2}")
        if (NOT name IN_LIST ORVEL_SETTINGS_NAMES)
            _orvel_settings_fail (${number} "${name} is not a setting")
        endif()
        if (name IN_LIST seen)
            _orvel_settings_fail (${number} "${name} is set twice")
        endif()
        list (APPEND seen ${name})
        # Build folders configured before the settings file held the links as cache entries
        # of their own, which would otherwise pass for overrides.
        get_property (help CACHE ${name} PROPERTY HELPSTRING)
        if (help MATCHES "^(Download page of |The maker's product page, opened by the maker link)")
            message (STATUS "${name}: this build folder's earlier cache entry is dropped; settings.cmake's value is used")
            unset (${name} CACHE)
        endif()
        if (DEFINED CACHE{${name}})
            message (STATUS "${name} is given on the command line; settings.cmake's value is not used")
        else()
            set (${name} "${value}" PARENT_SCOPE)
        endif()
    endforeach()
    foreach (name IN LISTS ORVEL_SETTINGS_NAMES)
        if (NOT name IN_LIST seen AND NOT DEFINED CACHE{${name}})
            message (FATAL_ERROR "settings.cmake does not set ${name}")
        endif()
    endforeach()
endfunction()

_orvel_read_settings ()
if (NOT CMAKE_SCRIPT_MODE_FILE)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORVEL_SETTINGS_FILE}")
endif()

# Names files, targets and the bundle; the version must suit project() and the Windows
# version block.
if (NOT ORVEL_PROJECT_NAME MATCHES "^[A-Za-z][A-Za-z0-9_-]*$")
    message (FATAL_ERROR "ORVEL_PROJECT_NAME: \"${ORVEL_PROJECT_NAME}\" must start with a letter "
                        "and hold only letters, digits, - and _")
endif()
if (NOT ORVEL_VERSION MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?[0-9]?)$")
    message (FATAL_ERROR "ORVEL_VERSION: \"${ORVEL_VERSION}\" is not of the form 1.2.3 "
                        "(three numbers up to 9999)")
endif()

# These reach C++ string literals, resource scripts, property lists and text files.
string (ASCII 127 _orvel_del)
foreach (name ORVEL_COMPANY_NAME ORVEL_COPYRIGHT ORVEL_SOURCE_CONTACT)
    if ("${${name}}" STREQUAL "")
        message (FATAL_ERROR "${name} is empty")
    endif()
    string (REGEX MATCH "[\"\\\\$;<>&\t${_orvel_del}]" bad "${${name}}")
    if (NOT bad STREQUAL "")
        message (FATAL_ERROR "${name}: \"${${name}}\" holds ${bad}, which is not allowed")
    endif()
endforeach()
if (NOT ORVEL_SOURCE_URL MATCHES "^https?://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?(/[A-Za-z0-9._~/%+=,:@-]*)?$")
    message (FATAL_ERROR "ORVEL_SOURCE_URL: \"${ORVEL_SOURCE_URL}\" is not a web address "
                        "(https://<host>/<path>, without spaces, quotes or shell characters)")
endif()

if (CMAKE_SCRIPT_MODE_FILE)
    return()
endif()

# What this configuration builds with, for the release to record.
set (_orvel_effective "# The settings this build folder was configured with.\n")
foreach (name IN LISTS ORVEL_SETTINGS_NAMES)
    string (APPEND _orvel_effective "set (${name} \"${${name}}\")\n")
endforeach()
file (WRITE "${CMAKE_BINARY_DIR}/effective-settings.cmake" "${_orvel_effective}")
