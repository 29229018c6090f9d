# Reads the maker's settings file into variables of the same names and checks every value. The
# file is read line by line rather than included, so that exactly one form is accepted:
# comments, blank lines and `set (NAME "value")`.
#
# Included from the project it reads ORVEL_SETTINGS_FILE (settings.cmake unless a build names
# another); a setting given on the command line (-DNAME=value) is in the cache and wins over the
# file. orvel_read_settings (<file>) reads another file into the caller's scope, as the tests'
# build of another maker's program does.
#
# Run with `cmake -DSETTINGS_FILE=<file> [-DJSON_OUTPUT=<file>] -P Settings.cmake` it only reads
# and checks <file>, and writes the values as JSON: that is how the release and the tests read
# them, so nothing else parses the file.

if (CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required (VERSION 3.22)
endif()

include ("${CMAKE_CURRENT_LIST_DIR}/LinkCheck.cmake")

set (ORVEL_PRODUCTS 1 2 3)
set (ORVEL_PLATFORMS WINDOWS MACOS LINUX)

# Every setting, in the order of the file and of the JSON; the Linux ones are optional.
set (ORVEL_SETTINGS_NAMES
    ORVEL_PROJECT_NAME ORVEL_VERSION ORVEL_COMPANY_NAME ORVEL_COPYRIGHT ORVEL_MACOS_MINIMUM_VERSION
    ORVEL_MAKER_PAGE_URL)
foreach (n IN LISTS ORVEL_PRODUCTS)
    list (APPEND ORVEL_SETTINGS_NAMES ORVEL_PRODUCT_${n}_CAPTION)
    foreach (platform IN LISTS ORVEL_PLATFORMS)
        list (APPEND ORVEL_SETTINGS_NAMES ORVEL_PRODUCT_${n}_${platform}_URL ORVEL_PRODUCT_${n}_${platform}_TEXT)
    endforeach()
endforeach()
foreach (platform IN LISTS ORVEL_PLATFORMS)
    list (APPEND ORVEL_SETTINGS_NAMES ORVEL_${platform}_PLATFORM_LINE)
endforeach()
list (APPEND ORVEL_SETTINGS_NAMES ORVEL_SOURCE_URL ORVEL_SOURCE_CONTACT)

set (ORVEL_LINUX_SETTINGS_NAMES ORVEL_LINUX_PLATFORM_LINE)
foreach (n IN LISTS ORVEL_PRODUCTS)
    list (APPEND ORVEL_LINUX_SETTINGS_NAMES ORVEL_PRODUCT_${n}_LINUX_URL ORVEL_PRODUCT_${n}_LINUX_TEXT)
endforeach()

# Stand-ins for what would split or bind CMake's lists while the file is read; a control
# character alone, which no value may hold, cannot be taken for one.
string (ASCII 1 _orvel_mark)
set (_orvel_semicolon "${_orvel_mark}s${_orvel_mark}")
set (_orvel_open_bracket "${_orvel_mark}o${_orvel_mark}")
set (_orvel_close_bracket "${_orvel_mark}c${_orvel_mark}")
string (ASCII 239 187 191 _orvel_bom)

function (_orvel_settings_fail where)
    string (CONCAT message ${ARGN})
    message (FATAL_ERROR "${where}: ${message}")
endfunction()

# The characters of <value> that no file the settings reach can carry, named one by one.
function (_orvel_refused_characters out value allow_line_feeds)
    set (refused "")
    string (FIND "${value}" "${_orvel_semicolon}" at)
    if (at GREATER_EQUAL 0)
        list (APPEND refused "a semicolon (CMake reads it as a list separator)")
    endif()
    string (REPLACE "${_orvel_semicolon}" "" value "${value}")
    if (allow_line_feeds)
        string (REPLACE "\n" "" value "${value}")
    endif()
    orvel_control_characters (controls "${value}")
    list (APPEND refused ${controls})
    set (${out} "${refused}" PARENT_SCOPE)
endfunction()

# Checks one value by the kind of setting it is.
function (orvel_check_setting where name value)
    if (name STREQUAL "ORVEL_PROJECT_NAME")
        # Names files, targets and the bundle.
        if (NOT value MATCHES "^[A-Za-z][A-Za-z0-9_-]*$")
            _orvel_settings_fail ("${where}" "${name}: \"${value}\" must start with a letter and hold "
                                  "only letters, digits, - and _ (it names files)")
        endif()
    elseif (name STREQUAL "ORVEL_VERSION")
        # project() and the Windows version block take it.
        if (NOT value MATCHES "^(0|[1-9][0-9]?[0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?[0-9]?)\\.(0|[1-9][0-9]?[0-9]?[0-9]?)$")
            _orvel_settings_fail ("${where}" "${name}: \"${value}\" is not of the form 1.2.3 "
                                  "(three numbers up to 9999)")
        endif()
    elseif (name STREQUAL "ORVEL_MACOS_MINIMUM_VERSION")
        if (NOT value MATCHES "^(1[1-9]|[2-9][0-9])(\\.[0-9]+)?$" AND NOT value MATCHES "^10\\.1[3-5]$")
            _orvel_settings_fail ("${where}" "${name}: \"${value}\" is not a macOS version from 10.13 on "
                                  "(such as 12.0)")
        endif()
    elseif (name MATCHES "_URL$")
        orvel_check_link ("${where}" ${name} "${value}")
    else()
        if (value STREQUAL "" AND NOT name IN_LIST ORVEL_LINUX_SETTINGS_NAMES)
            _orvel_settings_fail ("${where}" "${name} is empty")
        endif()
        set (multiline FALSE)
        if (name MATCHES "_TEXT$")
            set (multiline TRUE)
        endif()
        _orvel_refused_characters (refused "${value}" ${multiline})
        if (refused)
            list (JOIN refused ", " refused)
            _orvel_settings_fail ("${where}" "${name} holds ${refused}, which it cannot carry")
        endif()
    endif()
endfunction()

# The Linux program carries a link set of its own only when the maker gives all of it.
function (_orvel_check_linux_set where)
    set (given "")
    set (missing "")
    foreach (name IN LISTS ORVEL_LINUX_SETTINGS_NAMES)
        if ("${${name}}" STREQUAL "")
            list (APPEND missing ${name})
        else()
            list (APPEND given ${name})
        endif()
    endforeach()
    if (given AND missing)
        list (JOIN missing ", " missing)
        _orvel_settings_fail ("${where}" "a Linux link set needs every Linux setting; ${missing} "
                              "not set (or set none, and the Linux program carries the Windows links)")
    endif()
endfunction()

# Reads <file> into the caller's scope, checks every value, and sets ORVEL_LINK_SET_LINUX to
# whether the file gives a Linux link set. With OVERRIDES, cache entries of the same names win.
function (orvel_read_settings file)
    cmake_parse_arguments (ARG "OVERRIDES" "" "" ${ARGN})
    get_filename_component (where "${file}" NAME)
    if (NOT EXISTS "${file}")
        message (FATAL_ERROR "The settings file ${file} does not exist")
    endif()
    file (READ "${file}" text)
    # As editors on Windows may save it.
    string (FIND "${text}" "${_orvel_bom}" at)
    if (at EQUAL 0)
        string (SUBSTRING "${text}" 3 -1 text)
    endif()
    string (REPLACE "\r\n" "\n" text "${text}")
    # Semicolons and brackets would split or bind the list of lines; each comes back below.
    string (REPLACE ";" "${_orvel_semicolon}" text "${text}")
    string (REPLACE "[" "${_orvel_open_bracket}" text "${text}")
    string (REPLACE "]" "${_orvel_close_bracket}" text "${text}")
    string (REPLACE "\n" ";" lines "${text}")

    set (number 0)
    set (seen "")
    foreach (line IN LISTS lines)
        math (EXPR number "${number} + 1")
        set (at_line "${where}, line ${number}")
        if (line MATCHES "^[ \t]*(#.*)?$")
            continue()
        endif()
        if (NOT line MATCHES "^set \\(([A-Za-z0-9_]+) \"(.*)\"\\)[ \t]*$")
            _orvel_settings_fail ("${at_line}" "expected set (NAME \"value\")")
        endif()
        set (name "${CMAKE_MATCH_1}")
        set (value "${CMAKE_MATCH_2}")
        if (NOT name IN_LIST ORVEL_SETTINGS_NAMES)
            _orvel_settings_fail ("${at_line}" "${name} is not a setting")
        endif()
        if (name IN_LIST seen)
            _orvel_settings_fail ("${at_line}" "${name} is set twice")
        endif()
        list (APPEND seen ${name})
        if (value MATCHES "\"")
            _orvel_settings_fail ("${at_line}" "${name} holds a double quote, which settings.cmake "
                                  "cannot hold inside a value")
        endif()
        # \n is the one escape: a line feed, in the texts that may break lines.
        string (REPLACE "\\n" "\n" value "${value}")
        if (value MATCHES "\\\\")
            _orvel_settings_fail ("${at_line}" "${name} holds a backslash, which settings.cmake "
                                  "takes only in \\n, a line feed")
        endif()
        set (${name} "${value}")
        if (ARG_OVERRIDES AND DEFINED CACHE{${name}})
            message (STATUS "${name} is given on the command line; ${where}'s value is not used")
            set (${name} "$CACHE{${name}}")
        endif()
        string (REPLACE "${_orvel_open_bracket}" "[" ${name} "${${name}}")
        string (REPLACE "${_orvel_close_bracket}" "]" ${name} "${${name}}")
        orvel_check_setting ("${at_line}" ${name} "${${name}}")
        set (${name} "${${name}}" PARENT_SCOPE)
    endforeach()

    foreach (name IN LISTS ORVEL_SETTINGS_NAMES)
        if (NOT name IN_LIST seen AND NOT name IN_LIST ORVEL_LINUX_SETTINGS_NAMES)
            message (FATAL_ERROR "${where} does not set ${name}")
        endif()
        if (NOT name IN_LIST seen)
            set (${name} "")
            set (${name} "" PARENT_SCOPE)
        endif()
    endforeach()
    _orvel_check_linux_set ("${where}")
    if (ORVEL_PRODUCT_1_LINUX_URL STREQUAL "")
        set (ORVEL_LINK_SET_LINUX FALSE PARENT_SCOPE)
    else()
        set (ORVEL_LINK_SET_LINUX TRUE PARENT_SCOPE)
    endif()
endfunction()

# A JSON string of <value>.
function (orvel_json_string out value)
    string (REPLACE "\\" "\\\\" value "${value}")
    string (REPLACE "\"" "\\\"" value "${value}")
    string (REPLACE "\n" "\\n" value "${value}")
    set (${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The settings in the caller's scope as a JSON object, one setting a line, in file order.
function (orvel_settings_json out)
    set (lines "")
    foreach (name IN LISTS ORVEL_SETTINGS_NAMES)
        orvel_json_string (value "${${name}}")
        string (REPLACE ";" "${_orvel_semicolon}" value "${value}")
        list (APPEND lines "  \"${name}\": ${value}")
    endforeach()
    list (JOIN lines ",\n" body)
    string (REPLACE "${_orvel_semicolon}" ";" body "${body}")
    set (${out} "{\n${body}\n}\n" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    get_filename_component (_orvel_file "${SETTINGS_FILE}" ABSOLUTE)
    orvel_read_settings ("${_orvel_file}")
    if (JSON_OUTPUT)
        orvel_settings_json (_orvel_json)
        file (WRITE "${JSON_OUTPUT}" "${_orvel_json}")
    endif()
    return()
endif()

set (ORVEL_SETTINGS_FILE "${CMAKE_CURRENT_LIST_DIR}/../settings.cmake" CACHE FILEPATH
    "The maker's settings file the build reads (a release reads only the committed settings.cmake)")
get_filename_component (_orvel_file "${ORVEL_SETTINGS_FILE}" ABSOLUTE)
orvel_read_settings ("${_orvel_file}" OVERRIDES)
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_orvel_file}")

# What this configuration builds with, for the tests and the release to read.
set (ORVEL_EFFECTIVE_SETTINGS_JSON "${CMAKE_BINARY_DIR}/effective-settings.json")
orvel_settings_json (_orvel_json)
file (WRITE "${ORVEL_EFFECTIVE_SETTINGS_JSON}" "${_orvel_json}")
