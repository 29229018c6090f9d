# Writes what the build makes from a settings file, for test_formats.py to read back:
#   cmake -DSETTINGS_FILE=<file> -DRC=<rc file> -DICON=<icon> -DMANIFEST=<manifest> -P write_formats.cmake
get_filename_component (_cmake "${CMAKE_CURRENT_LIST_DIR}/../../cmake" ABSOLUTE)
include ("${_cmake}/Settings.cmake")
include ("${_cmake}/WindowsResourceScript.cmake")
orvel_write_windows_resource_script ("${RC}" "${ICON}" "${MANIFEST}")
