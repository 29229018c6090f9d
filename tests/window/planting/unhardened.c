/* The control: a program that uses the planted DLLs' names the way the framework does,
   without any protection. Static imports of WINMM, WININET and dxgi, and UIAutomationCore
   loaded by name, as a screen reader makes the framework do. */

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

    return LoadLibraryA ("UIAutomationCore.dll") != NULL ? 0 : 3;
}
