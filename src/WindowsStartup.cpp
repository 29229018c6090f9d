/*
    The Windows program's first code, and its load configuration: together with the
    delay-loaded imports the build sets up (cmake/WindowsDllSearch.cmake), they keep a DLL that
    someone has put beside the program, typically in a Downloads folder, from ever being
    loaded in place of a system one.

    Windows resolves the program's static imports before any of its code runs, and looks in
    the program's own folder first for a DLL that is not one of its KnownDLLs. So the program
    imports only KnownDLLs statically; the rest are delay-loaded, and this entry point restricts
    every later search to System32 before the C run-time, and with it the framework's static
    initialisers, can load one. Where Windows cannot restrict it (Vista, and Windows 7 without
    update KB2533623) the program says so and does not start.
*/

#include <windows.h>

extern "C"
{

// MinGW-w64's start-up for a GUI program: the C run-time, static initialisers, then WinMain.
int WinMainCRTStartup();

#ifndef ORVEL_PROGRAM_NAME
 #error "The build names the program (cmake/WindowsDllSearch.cmake)."
#endif

// For the test of a Windows without the call: the program looks for a name kernel32 lacks.
#if ORVEL_WITHOUT_SET_DEFAULT_DLL_DIRECTORIES
 #define ORVEL_SET_DEFAULT_DLL_DIRECTORIES_NAME "SetDefaultDllDirectoriesMissing"
#else
 #define ORVEL_SET_DEFAULT_DLL_DIRECTORIES_NAME "SetDefaultDllDirectories"
#endif

static const char missingUpdateMessage[] =
    ORVEL_PROGRAM_NAME " needs Windows 7 with update KB2533623, or a later Windows: without it "
    "Windows could load a DLL that lies in the program's folder in place of its own. Install the "
    "update from Windows Update (it is part of later updates too), or start the program on a "
    "newer Windows.";

// The linker's entry point (see cmake/WindowsDllSearch.cmake). It runs before the C run-time
// is set up, so it calls nothing but kernel32, and user32 to show why it stops.
__attribute__ ((used)) int orvelWindowsStartup()
{
    // Looked up, not imported: an import Windows lacks would stop the program with a message
    // of Windows' own that names neither the program nor the update.
    using SetDefaultDllDirectoriesFunction = BOOL (WINAPI*) (DWORD);
    auto kernel = GetModuleHandleW (L"kernel32.dll");
    auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction> (
        reinterpret_cast<void*> (GetProcAddress (kernel, ORVEL_SET_DEFAULT_DLL_DIRECTORIES_NAME)));

    if (setDefaultDllDirectories == nullptr || ! setDefaultDllDirectories (LOAD_LIBRARY_SEARCH_SYSTEM32))
    {
        // Nothing else would keep a planted DLL out, so the program does not run at all.
        DWORD written = 0;
        auto error = GetStdHandle (STD_ERROR_HANDLE);

        if (error != nullptr && error != INVALID_HANDLE_VALUE)
        {
            WriteFile (error, missingUpdateMessage, sizeof (missingUpdateMessage) - 1, &written, nullptr);
            WriteFile (error, "\n", 1, &written, nullptr);
        }

        MessageBoxA (nullptr, missingUpdateMessage, ORVEL_PROGRAM_NAME, MB_OK | MB_ICONERROR);
        ExitProcess (1);
    }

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
