/* The program's entry point (src/WindowsStartup.cpp) in front of a program that loads a DLL by
   name, as the framework does, and leaves that DLL's handle as its status. */

#include <windows.h>

int WINAPI WinMain (HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void) instance; (void) previous; (void) commandLine; (void) show;

    return LoadLibraryA ("WININET.dll") != NULL ? 0 : 3;
}
