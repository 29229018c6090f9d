/* Asks the window titled by the first argument for its UI Automation root, as a screen reader
   does first; the framework then loads UIAutomationCore.dll. Exits 2 when there is no such
   window. */

#include <windows.h>

/* UiaRootObjectId of uiautomationcoreapi.h */
#define UIA_ROOT_OBJECT_ID (-25)

int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
        return 1;

    HWND window = FindWindowW (NULL, argv[1]);
    if (window == NULL)
        return 2;

    DWORD_PTR result = 0;
    SendMessageTimeoutW (window, WM_GETOBJECT, 0, (LPARAM) (LONG) UIA_ROOT_OBJECT_ID, SMTO_BLOCK, 5000, &result);
    return 0;
}
