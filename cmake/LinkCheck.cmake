# The one rule for every address in the settings: an https URL (host, optional port, path, query
# and fragment) that reaches the browser exactly as written on every platform.
#
# On Linux the framework hands a URL to the browser through /bin/sh, inside double quotes, where
# ", $, ` and \ still act; spaces would split the word. Windows and macOS take the URL as it is.
# So those, and whatever a URL cannot hold unencoded, are refused by name.
#
# Run with `cmake -DSETTING=<name> -DVALUE=<url> -P LinkCheck.cmake` it checks one value, which is
# how the tests drive it.

string (ASCII 127 _orvel_link_del)
string (ASCII 1 _orvel_link_first)

# The control characters in <value>, each named, for a refusal: the one list for every value in
# the settings (a text that may break lines takes its line feeds out first).
function (orvel_control_characters out value)
    set (named "")
    foreach (code RANGE 1 31)
        string (ASCII ${code} c)
        string (FIND "${value}" "${c}" at)
        if (at LESS 0)
            continue()
        elseif (code EQUAL 9)
            list (APPEND named "a tab")
        elseif (code EQUAL 10)
            list (APPEND named "a line feed (\\n)")
        else()
            list (APPEND named "control character ${code}")
        endif()
    endforeach()
    string (FIND "${value}" "${_orvel_link_del}" at)
    if (at GREATER_EQUAL 0)
        list (APPEND named "control character 127")
    endif()
    set (${out} "${named}" PARENT_SCOPE)
endfunction()

# orvel_check_link (<where> <setting> <value>): stops naming <setting> when <value> is not such a
# URL. An empty value passes only for the optional Linux links.
function (orvel_check_link where setting value)
    if (value STREQUAL "")
        if (setting MATCHES "_LINUX_URL$")
            return()
        endif()
        message (FATAL_ERROR "${where}: ${setting} is empty; set it to the page the link opens.")
    endif()

    set (refused "")
    foreach (pair "\"|a double quote" "$|a dollar sign" "`|a backtick" "\\|a backslash")
        string (FIND "${pair}" "|" bar)
        string (SUBSTRING "${pair}" 0 ${bar} c)
        math (EXPR bar "${bar} + 1")
        string (SUBSTRING "${pair}" ${bar} -1 what)
        string (FIND "${value}" "${c}" at)
        if (at GREATER_EQUAL 0)
            list (APPEND refused "${what} (it acts inside the double quotes with which the Linux program hands a URL to /bin/sh)")
        endif()
    endforeach()
    string (FIND "${value}" " " at)
    if (at GREATER_EQUAL 0)
        list (APPEND refused "a space (write it as %20)")
    endif()
    orvel_control_characters (controls "${value}")
    list (APPEND refused ${controls})
    foreach (c "<" ">" "{" "}" "|" "^")
        string (FIND "${value}" "${c}" at)
        if (at GREATER_EQUAL 0)
            list (APPEND refused "${c} (not allowed in a URL; write it percent-encoded)")
        endif()
    endforeach()
    if (value MATCHES "[^${_orvel_link_first}-${_orvel_link_del}]")
        list (APPEND refused "a character beyond ASCII (write it percent-encoded, as the browser's address bar shows it)")
    endif()
    if (refused)
        list (JOIN refused "; " refused)
        message (FATAL_ERROR "${where}: ${setting} \"${value}\" holds ${refused}.")
    endif()

    if (NOT value MATCHES "^https://")
        if (value MATCHES "^([A-Za-z][A-Za-z0-9+.-]*):")
            message (FATAL_ERROR "${where}: ${setting} \"${value}\" is a ${CMAKE_MATCH_1} address; "
                                 "only https:// addresses are allowed.")
        endif()
        message (FATAL_ERROR "${where}: ${setting} \"${value}\" does not start with https://")
    endif()

    # Percent signs only as escapes.
    if (value MATCHES "%([^0-9A-Fa-f]|.[^0-9A-Fa-f]|.?$)")
        message (FATAL_ERROR "${where}: ${setting} \"${value}\" has a % that is not followed by two "
                             "hexadecimal digits (write a percent sign as %25)")
    endif()

    set (host "[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?")
    set (chars "A-Za-z0-9._~!&'()*+,=:@%/-")
    if (NOT value MATCHES "^https://${host}(:[0-9]+)?(/[${chars}]*)?(\\?[${chars}?]*)?(#[${chars}?]*)?$")
        message (FATAL_ERROR "${where}: ${setting} \"${value}\" is not of the form "
                             "https://<host>[:<port>][/<path>][?<query>][#<fragment>]")
    endif()
endfunction()

if (CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    orvel_check_link ("${SETTING}" "${SETTING}" "${VALUE}")
endif()
