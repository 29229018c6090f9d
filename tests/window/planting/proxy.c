/* A DLL planted beside a program under the name of a system DLL. Loaded, it leaves a mark
   beside itself (<its file>.loaded) and exports nothing, so it cannot go unnoticed. */

#include <windows.h>

BOOL WINAPI DllMain (HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void) reserved;

    if (reason == DLL_PROCESS_ATTACH)
    {
        WCHAR path[MAX_PATH + 8];
        DWORD length = GetModuleFileNameW (self, path, MAX_PATH);

        if (length > 0 && length < MAX_PATH)
        {
            lstrcatW (path, L".loaded");
            HANDLE mark = CreateFileW (path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (mark != INVALID_HANDLE_VALUE)
                CloseHandle (mark);
        }
    }

    return TRUE;
}
