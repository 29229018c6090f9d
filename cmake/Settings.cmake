# The maker's settings, read and checked by scripts/settings_reader.py, the one reader the build,
# the release and the tests share: with real strings, a value is exactly the text between its
# quotes, so none of CMake's list, escape or generator-expression rules touch it. The reader
# hands the values over as JSON, and each is taken from there as one string.
#
# Included from the project it reads ORVEL_SETTINGS_FILE (settings.cmake unless a build names
# another); a setting given on the command line (-DNAME=value) wins over the file and is checked
# as if written there, and an ORVEL_ name that is neither a setting nor an option of the build
# stops the configuration, named. orvel_read_settings (<file>) reads another file into the
# caller's scope, as the tests' build of another maker's program does.
#
# A refusal is one line, the reader's own, printed first; then ORVEL_SETTINGS_REFUSED is set, and
# the caller stops the configuration where CMake names no stack of functions.
#
# Run with `cmake -DSETTINGS_FILE=<file> [-DJSON_OUTPUT=<file>] -P Settings.cmake` it only reads
# and checks <file> into variables, as the settings' format test does.

if (CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required (VERSION 3.22)
endif()

set (ORVEL_PRODUCTS 1 2 3)
set (ORVEL_PLATFORMS WINDOWS MACOS LINUX)
set (_orvel_settings_reader "${CMAKE_CURRENT_LIST_DIR}/../scripts/settings_reader.py")

find_program (ORVEL_SETTINGS_PYTHON NAMES python3 HINTS /usr/bin REQUIRED
    DOC "python3, which reads and checks the settings and packs the pictures for scaled screens (Debian's python3)")

# Reads <file> into the caller's scope: every setting, ORVEL_LINK_SET_LINUX (whether the file
# gives a Linux link set) and ORVEL_SETTINGS_JSON_TEXT. On a refusal it sets only
# ORVEL_SETTINGS_REFUSED. With OVERRIDES, cache entries of the settings' names win.
function (orvel_read_settings file)
    cmake_parse_arguments (ARG "OVERRIDES" "" "" ${ARGN})
    set (command "${ORVEL_SETTINGS_PYTHON}" "${_orvel_settings_reader}" check "${file}" --json -)

    if (ARG_OVERRIDES)
        # Every ORVEL_ entry of the cache, numbered in turn as two files, its name and its value
        # as given: no name becomes a path, and no quoting or list rule stands between the
        # command line and the reader, which takes the settings among them and refuses a name
        # of another form than ORVEL_[A-Z0-9_]+. The others are the build's options.
        set (overrides "${CMAKE_BINARY_DIR}/CMakeFiles/orvel-settings-overrides")
        file (REMOVE_RECURSE "${overrides}")
        file (MAKE_DIRECTORY "${overrides}")
        _orvel_cache_names (names)
        set (count 0)
        foreach (name IN LISTS names)
            string (REPLACE "\;" ";" name "${name}")
            # An entry with a type and a name of another form is one the build made itself
            # (find_library's ORVEL_<dll>_IMPORT_LIBRARY), found again when it configures anew.
            get_property (type CACHE "${name}" PROPERTY TYPE)
            if (NOT type STREQUAL "UNINITIALIZED" AND NOT name MATCHES "^ORVEL_[A-Z0-9_]+$")
                continue()
            endif()
            math (EXPR count "${count} + 1")
            file (WRITE "${overrides}/${count}.name" "${name}")
            file (WRITE "${overrides}/${count}.value" "$CACHE{${name}}")
        endforeach()
        list (APPEND command --overrides "${overrides}")
    endif()

    if (NOT CMAKE_SCRIPT_MODE_FILE)
        set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}" "${_orvel_settings_reader}")
    endif()
    execute_process (COMMAND ${command} RESULT_VARIABLE failed OUTPUT_VARIABLE json)
    if (failed)
        set (ORVEL_SETTINGS_REFUSED "The settings above stop the build: mend them, then configure again" PARENT_SCOPE)
        return()
    endif()

    string (JSON count LENGTH "${json}")
    math (EXPR last "${count} - 1")
    set (settings "")
    foreach (i RANGE ${last})
        string (JSON name MEMBER "${json}" ${i})
        string (JSON value GET "${json}" "${name}")
        set (${name} "${value}" PARENT_SCOPE)
        list (APPEND settings ${name})
        if (ARG_OVERRIDES AND DEFINED "CACHE{${name}}")
            message (STATUS "${name} is given on the command line; the settings file's value is not used")
        endif()
    endforeach()
    set (ORVEL_SETTINGS_NAMES "${settings}" PARENT_SCOPE)
    # The reader's rule (linux_link_set): a Linux link set always has its platform line.
    string (JSON linux_line GET "${json}" ORVEL_LINUX_PLATFORM_LINE)
    if (linux_line STREQUAL "")
        set (ORVEL_LINK_SET_LINUX FALSE PARENT_SCOPE)
    else()
        set (ORVEL_LINK_SET_LINUX TRUE PARENT_SCOPE)
    endif()
    set (ORVEL_SETTINGS_JSON_TEXT "${json}" PARENT_SCOPE)
    set (ORVEL_SETTINGS_REFUSED "" PARENT_SCOPE)
endfunction()

# The names of the cache's ORVEL_ entries, each ; in them escaped: CACHE_VARIABLES is a list, in
# which a name holding ; comes in parts, joined again here until the cache knows it.
function (_orvel_cache_names out)
    get_property (cached DIRECTORY PROPERTY CACHE_VARIABLES)
    set (names "")
    set (name "")
    foreach (part IN LISTS cached)
        if (name STREQUAL "")
            set (name "${part}")
        else()
            string (APPEND name ";${part}")
        endif()
        if (DEFINED "CACHE{${name}}")
            if (name MATCHES "^ORVEL_")
                string (REPLACE ";" "\\;" name "${name}")
                list (APPEND names "${name}")
            endif()
            set (name "")
        endif()
    endforeach()
    set (${out} "${names}" PARENT_SCOPE)
endfunction()

# At the end of the configuration, when every option it reads has taken its type: an ORVEL_ name
# given on the command line that is neither a setting nor one of them, a misspelt one, would do
# nothing at all. A name given with a type (-DNAME:STRING=value) is taken for an option.
function (_orvel_refuse_unknown_names)
    _orvel_cache_names (names)
    foreach (name IN LISTS names)
        string (REPLACE "\;" ";" name "${name}")
        get_property (type CACHE "${name}" PROPERTY TYPE)
        if (type STREQUAL "UNINITIALIZED" AND NOT name IN_LIST ORVEL_SETTINGS_NAMES)
            message (NOTICE "-D${name} on the command line: ${name} is neither a setting nor an option this "
                "configuration reads (misspelt?); remove it with -U${name}")
            message (FATAL_ERROR "The command line above stops the build: mend it, then configure again")
        endif()
    endforeach()
endfunction()

# <value> for a property the framework writes out with file (GENERATE), which would evaluate a
# $<...> in it: $<1:$> is a dollar sign that starts nothing.
function (orvel_generator_literal out value)
    string (REPLACE "$<" "$<1:$><" value "${value}")
    set (${out} "${value}" PARENT_SCOPE)
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    get_filename_component (_orvel_file "${SETTINGS_FILE}" ABSOLUTE)
    orvel_read_settings ("${_orvel_file}")
    if (ORVEL_SETTINGS_REFUSED)
        message (FATAL_ERROR "${ORVEL_SETTINGS_REFUSED}")
    endif()
    if (JSON_OUTPUT)
        file (WRITE "${JSON_OUTPUT}" "${ORVEL_SETTINGS_JSON_TEXT}")
    endif()
    return()
endif()

set (ORVEL_SETTINGS_FILE "${CMAKE_CURRENT_LIST_DIR}/../settings.cmake" CACHE FILEPATH
    "The maker's settings file the build reads (a release reads only the committed settings.cmake)")
get_filename_component (_orvel_file "${ORVEL_SETTINGS_FILE}" ABSOLUTE)
orvel_read_settings ("${_orvel_file}" OVERRIDES)
cmake_language (DEFER CALL _orvel_refuse_unknown_names)

# What this configuration builds with, for the tests and the release to read.
if (NOT ORVEL_SETTINGS_REFUSED)
    set (ORVEL_EFFECTIVE_SETTINGS_JSON "${CMAKE_BINARY_DIR}/effective-settings.json")
    file (WRITE "${ORVEL_EFFECTIVE_SETTINGS_JSON}" "${ORVEL_SETTINGS_JSON_TEXT}")
endif()
