/* The control: a program that uses the planted DLLs' names the way the framework does,
   without any protection. Static imports of WINMM, WININET and dxgi, and every DLL named on
   its command line loaded by name, as the framework and Wine's own DLLs load theirs. */

#include <windows.h>
#include <mmsystem.h>
#include <wininet.h>
#include <dxgi.h>

int WINAPI WinMain (HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void) instance; (void) previous; (void) commandLine; (void) show;

    /* Referenced, never called: the planted copies export nothing. */
    volatile FARPROC used[] = { (FARPROC) timeGetTime, (FARPROC) InternetCloseHandle,
                                (FARPROC) CreateDXGIFactory };
    (void) used;

    for (int i = 1; i < __argc; ++i)
        if (LoadLibraryA (__argv[i]) == NULL)
            return 3;

    return 0;
}
