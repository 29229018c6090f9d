# The Windows program's resource script, from the settings in the caller's scope: its version
# block carries the identity, so every value is written as an RC string literal, which the
# script's UTF-8 code page lets hold any letter.
#
#   orvel_write_windows_resource_script (<rc file> <icon file> <manifest file>)
#
# Also runs in script mode, after Settings.cmake, as the settings' format test does.

set (_orvel_rc_template "${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/OrvelDownloader.rc.in")

# RC string literals double their quotes; backslashes start escapes.
function (_orvel_rc_string out value)
    string (REPLACE "\\" "\\\\" value "${value}")
    string (REPLACE "\"" "\"\"" value "${value}")
    set (${out} "${value}" PARENT_SCOPE)
endfunction()

function (orvel_write_windows_resource_script rc icon manifest)
    set (ORVEL_ICON_FILE "${icon}")
    set (ORVEL_MANIFEST_FILE "${manifest}")
    string (REPLACE "." "," ORVEL_VERSION_COMMAS "${ORVEL_VERSION},0")
    _orvel_rc_string (ORVEL_RC_COMPANY   "${ORVEL_COMPANY_NAME}")
    _orvel_rc_string (ORVEL_RC_COPYRIGHT "${ORVEL_COPYRIGHT}")
    _orvel_rc_string (ORVEL_RC_NAME      "${ORVEL_PROJECT_NAME}")
    _orvel_rc_string (ORVEL_RC_VERSION   "${ORVEL_VERSION}")
    configure_file ("${_orvel_rc_template}" "${rc}" @ONLY)
endfunction()
