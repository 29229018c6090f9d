# The four link targets are settings (settings.cmake). Each build carries one link set, chosen by its
# target platform; the maker page is shared. Every target is checked at configure time
# because on Linux the framework hands a URL to the browser inside a /bin/sh command line.
#
# Included from a project it declares the settings and orvel_configure_build_settings();
# run with `cmake -DSETTING=... -DVALUE=... -DARCHIVE=... -P LinkSet.cmake` it checks one
# value, which is how the tests drive the check.

# Characters a POSIX shell could act on in an unquoted word (with "[" and control characters
# checked apart, below).
string (ASCII 127 _orvel_del)
set (_orvel_shell_chars "[] \"'\\$`;&|<>(){}*?!#~${_orvel_del}]")

function (_orvel_fail setting message)
    message (FATAL_ERROR "${setting}: ${message}")
endfunction()

# ARCHIVE empty means the maker page; otherwise a download page for that archive.
function (orvel_check_link_target setting value archive)
    if (value STREQUAL "")
        _orvel_fail (${setting} "is empty; set it to the page the link opens.")
    endif()

    string (REGEX MATCH "${_orvel_shell_chars}" unsafe "${value}")

    # Control characters and "[" do not fit into CMake's bracket expression.
    string (FIND "${value}" "[" at)
    if (at GREATER_EQUAL 0)
        set (unsafe "[")
    endif()

    foreach (code RANGE 1 31)
        string (ASCII ${code} c)
        string (FIND "${value}" "${c}" at)
        if (at GREATER_EQUAL 0)
            set (unsafe "control character ${code}")
        endif()
    endforeach()

    if (NOT unsafe STREQUAL "")
        _orvel_fail (${setting} "\"${value}\" holds a character that a shell could act on "
                                "(${unsafe}); spaces, quotes, backslashes, $, backticks, "
                                "control characters and shell operators are not allowed.")
    endif()

    set (host "https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?")

    if (archive STREQUAL "")
        set (form "${host}/orvel-products")
        set (expected "https://<maker host>/orvel-products")
    else()
        string (REPEAT "[a-z0-9]" 15 key)
        string (REPLACE "." "\\." archive_pattern "${archive}")
        set (form "${host}/file/${key}/${archive_pattern}/file")
        set (expected "https://<file host>/file/<15 lower-case letters or digits>/${archive}/file")
    endif()

    if (NOT value MATCHES "^${form}$")
        _orvel_fail (${setting} "\"${value}\" is not of the form ${expected}")
    endif()
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    orvel_check_link_target ("${SETTING}" "${VALUE}" "${ARCHIVE}")
    return()
endif()

#===============================================================================
# The targets themselves are settings (settings.cmake).
orvel_check_link_target (ORVEL_MAKER_PAGE_URL "${ORVEL_MAKER_PAGE_URL}" "")

# <setting>|<archive>, for each product and platform.
set (_orvel_download_links
    "WINDOWS_VOSSEL|OrvelAudio_VOSSEL_1.0.2_Winx64_VST3.rar"
    "WINDOWS_TRINDLE|OrvelAudio_Trindle_with_Library_and_Factory_Presets.rar"
    "WINDOWS_KELMORE|OrvelAudio_Kelmore_2_Win_VST3_x64_Setup.rar"
    "MACOS_VOSSEL|OrvelAudio_VOSSEL_1.0.2_AU.zip"
    "MACOS_TRINDLE|OrvelAudio_Trindle_Mac_VST3_with_Samples.zip"
    "MACOS_KELMORE|OrvelAudio_Kelmore_2.0_Mac.rar")

foreach (entry IN LISTS _orvel_download_links)
    string (REPLACE "|" ";" entry "${entry}")
    list (GET entry 0 name)
    list (GET entry 1 archive)
    orvel_check_link_target (ORVEL_${name}_URL "${ORVEL_${name}_URL}" "${archive}")
endforeach()

# Any platform other than macOS, Linux included, carries the Windows links.
if (APPLE)
    set (ORVEL_LINK_SET "MACOS")
else()
    set (ORVEL_LINK_SET "WINDOWS")
endif()

set (_orvel_settings_template "${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in")

# Writes BuildSettings.h, the one header through which the identity and the link set of
# <link-set> (WINDOWS or MACOS) reach the code, and puts it on <target>'s include path.
function (orvel_configure_build_settings target link_set)
    set (MAKER_URL   "${ORVEL_MAKER_PAGE_URL}")
    set (VOSSEL_URL  "${ORVEL_${link_set}_VOSSEL_URL}")
    set (TRINDLE_URL "${ORVEL_${link_set}_TRINDLE_URL}")
    set (KELMORE_URL "${ORVEL_${link_set}_KELMORE_URL}")

    if (link_set STREQUAL "WINDOWS")
        # Windows users see where a link leads.
        foreach (link MAKER VOSSEL TRINDLE KELMORE)
            set (${link}_TOOLTIP "${${link}_URL}")
        endforeach()
    else()
        set (MAKER_TOOLTIP "Visit ${ORVEL_COMPANY_NAME}")
        foreach (link VOSSEL TRINDLE KELMORE)
            set (${link}_TOOLTIP "")
        endforeach()
    endif()

    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings")
    configure_file ("${_orvel_settings_template}" "${dir}/BuildSettings.h" @ONLY)
    target_include_directories (${target} PUBLIC "${dir}")
endfunction()
