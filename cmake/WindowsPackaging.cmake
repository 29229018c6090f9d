# The Windows program as it ships: a self-contained x64 GUI executable whose resources (version
# information, icons, manifest) are written by the build from the project identity and the
# badge. JUCE's own resources.rc, which adds a 256 px icon and no manifest, is left out.
#
#   orvel_package_for_windows (<target>)
#
# The program imports only Windows system DLLs:
#   KERNEL32 USER32 GDI32 COMDLG32 SHELL32 ole32 WININET WS2_32 SHLWAPI WINMM IMM32 - JUCE's own
#   msvcrt   - the C runtime every MinGW-w64 program uses
#   ADVAPI32 - JUCE's registry access and its file-permission and user-name queries
#   OLEAUT32 - JUCE's UI Automation accessibility (SAFEARRAY, BSTR)
#   VERSION  - JUCE reads the Windows version from kernel32.dll's version resource
#   dxgi     - JUCE paces repaints by the display's vertical blank
# WINMM, VERSION, WININET and dxgi, which are not KnownDLLs, are delay-loaded from System32
# (cmake/WindowsDllSearch.cmake). tests/exe/test_exe.py holds the program to exactly this set.

# The files of the Windows program's packaging, the DLL search's image step among them.
set (_orvel_windows_packaging_dir "${PROJECT_SOURCE_DIR}/packaging/windows")

include (WindowsDllSearch)

include (WindowsResourceScript)

function (_orvel_add_windows_resources target)
    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_windows")
    set (badge "${PROJECT_SOURCE_DIR}/resources/badge.png")
    set (icon_script "${_orvel_windows_packaging_dir}/make_icon.py")
    set (ORVEL_ICON_FILE "${dir}/${target}.ico")
    set (ORVEL_MANIFEST_FILE "${dir}/${target}.manifest")

    add_custom_command (OUTPUT "${ORVEL_ICON_FILE}"
        COMMAND "${ORVEL_PYTHON}" "${icon_script}" "${badge}" "${ORVEL_ICON_FILE}"
        DEPENDS "${badge}" "${icon_script}"
        COMMENT "Drawing the Windows icons from the badge"
        VERBATIM)

    # Embedded with CRLF lines, byte for byte the manifest Microsoft's linker writes by default.
    configure_file ("${_orvel_windows_packaging_dir}/${target}.manifest" "${ORVEL_MANIFEST_FILE}"
        @ONLY NEWLINE_STYLE CRLF)

    set (rc "${dir}/${target}.rc")
    orvel_write_windows_resource_script ("${rc}" "${ORVEL_ICON_FILE}" "${ORVEL_MANIFEST_FILE}")

    # windres reports no dependencies, so the icon and manifest are named here.
    set_source_files_properties ("${rc}" PROPERTIES
        OBJECT_DEPENDS "${ORVEL_ICON_FILE};${ORVEL_MANIFEST_FILE}")

    get_target_property (sources ${target} SOURCES)
    list (FILTER sources EXCLUDE REGEX "/JuceLibraryCode/resources\\.rc$")
    set_property (TARGET ${target} PROPERTY SOURCES ${sources} "${rc}")
endfunction()

function (orvel_package_for_windows target)
    _orvel_add_windows_resources (${target})
    orvel_harden_dll_search (${target})

    # WIN32_EXECUTABLE, set by JUCE, already makes this a GUI-subsystem program, and the x64
    # linker marks every image large-address aware by itself (it has no option for it).
    target_link_options (${target} PRIVATE
        # libgcc, libstdc++ and winpthread go inside the program: it runs without MinGW's DLLs.
        -static
        "LINKER:--subsystem,windows:6.0"
        "LINKER:--major-os-version,6"
        "LINKER:--minor-os-version,0"
        "LINKER:--dynamicbase"
        "LINKER:--high-entropy-va"
        "LINKER:--nxcompat"
        "LINKER:--tsaware"
        # Reserve and commit sizes: the comma belongs to ld, so -Wl cannot carry them.
        "SHELL:-Xlinker --stack -Xlinker 1048576,4096"
        "SHELL:-Xlinker --heap -Xlinker 1048576,4096"
        # Which library each part of the program comes from, for the third-party notices' test.
        "LINKER:-Map=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map")
endfunction()
