/*
    The Windows program's first code, and its load configuration: together with the
    delay-loaded imports the build sets up (cmake/WindowsDllSearch.cmake), they keep a DLL that
    someone has put beside the program, typically in a Downloads folder, from ever being
    loaded in place of a system one.

    Windows resolves the program's static imports before any of its code runs, and looks in
    the program's own folder first for a DLL that is not one of its KnownDLLs. So the program
    imports only KnownDLLs statically; the rest are delay-loaded, and this entry point restricts
    every later search to System32 before the C run-time, and with it the framework's static
    initialisers, can load one.
*/

#include <windows.h>

extern "C"
{

// MinGW-w64's start-up for a GUI program: the C run-time, static initialisers, then WinMain.
int WinMainCRTStartup();

// The linker's entry point (see cmake/WindowsDllSearch.cmake). It runs before the C run-time
// is set up, so it calls nothing but kernel32.
__attribute__ ((used)) int orvelWindowsStartup()
{
    // Looked up, not imported: Windows 7 has it only with KB2533623, and the program still
    // starts without it.
    using SetDefaultDllDirectoriesFunction = BOOL (WINAPI*) (DWORD);

    if (auto kernel = GetModuleHandleW (L"kernel32.dll"))
        if (auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction> (
                reinterpret_cast<void*> (GetProcAddress (kernel, "SetDefaultDllDirectories"))))
            setDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32);

    return WinMainCRTStartup();
}

// The image's load configuration. Windows 10 1607 and later resolve the DLLs that the static
// imports themselves import from System32 only, as DependentLoadFlags asks. MinGW-w64's
// structure predates that field, where it is Reserved1, and GNU ld does not point the image's
// load configuration directory at this symbol, which a step after linking does.
__attribute__ ((used)) extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used
{
    sizeof (IMAGE_LOAD_CONFIG_DIRECTORY64),             // Size
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,            // TimeDateStamp to CSDVersion
    LOAD_LIBRARY_SEARCH_SYSTEM32                        // DependentLoadFlags (Reserved1)
};

}
