// The Windows program as a customer's Windows shows it, checked from outside on CI's Windows
// runner (docs/ci.md): started from its unpacked release folder, beside planted DLLs, then its
// window's title and size, its UI Automation tree (the window, its links by name, each
// invocable, the keyboard's order over exactly those), the DLLs it loaded and, for a signed
// release, its Authenticode signature. Writes a report, one line a check, and a screenshot.
//
//   orvel-windows-check <program.exe> <expected.txt> <report.txt> <screenshot.bmp> [--signed] [--crash]
//
// expected.txt, written by scripts/ci/windows_kit.py from what the build made, in UTF-8:
//   title <window title>      size <width> <height>
//   link <name>               one a line in keyboard order: each product shown, then the maker
//
// Each line says PASS, FAIL or NOT READ (what this system could not give, as under Wine, whose
// UI Automation gives only the window element). Status 0 when all passed, 1 when one failed,
// 3 when none failed but something could not be read. A fault of the checker itself is a FAIL
// line naming it, status 1; --crash makes one where the accessibility tree's check begins, for
// the checker's own test.

#include <windows.h>
#include <oleauto.h>
#include <psapi.h>
#include <softpub.h>
#include <uiautomationclient.h>
#include <wintrust.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

//==============================================================================
// The UI Automation client interfaces used, which Debian 12's MinGW-w64 headers lack (they give
// the property ids alone): each vtable up to the last method called, in the order of
// UIAutomationClient.idl. They must have external linkage: in an anonymous namespace GCC sees
// that no class of the program implements them and turns every call through them into a call
// of an undefined weak symbol, a jump to nowhere (tests/ci/test_windows_check.py looks for one).
namespace uia
{
struct IUIAutomationElementArray;
struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationElement : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId (SAFEARRAY**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst (int, IUIAutomationCondition*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll (int, IUIAutomationCondition*, IUIAutomationElementArray**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache (int, IUIAutomationCondition*, IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache (int, IUIAutomationCondition*, IUnknown*, IUIAutomationElementArray**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache (IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue (int, VARIANT*) = 0;
};

struct IUIAutomationElementArray : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Length (int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement (int, IUIAutomationElement**) = 0;
};

struct IUIAutomation : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE CompareElements (IUIAutomationElement*, IUIAutomationElement*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds (SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement (IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle (HWND, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint (POINT, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement (IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache (IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache (HWND, IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache (POINT, IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache (IUnknown*, IUIAutomationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker (IUIAutomationCondition*, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker (IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker (IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker (IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition (IUIAutomationCondition**) = 0;
};

const CLSID clsidAutomation = { 0xff48dba4, 0x60ef, 0x4201, { 0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e } };
const IID iidAutomation     = { 0x30cbe57d, 0xd9d0, 0x452a, { 0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee } };

constexpr int treeScopeDescendants = 4;
constexpr int hyperlinkControlType = 50005;
constexpr int windowControlType = 50032;
// UiaRootObjectId: uiautomationcoreapi.h, which has it, does not compile as C++ in these headers.
constexpr LONG rootObjectId = -25;
} // namespace uia

using uia::IUIAutomation;
using uia::IUIAutomationCondition;
using uia::IUIAutomationElement;
using uia::IUIAutomationElementArray;

namespace
{
//==============================================================================
struct Report
{
    std::vector<std::string> lines;
    bool failed = false, unread = false;

    void pass (const std::string& what)    { add ("PASS     " + what); }
    void fail (const std::string& what)    { failed = true; add ("FAIL     " + what); }
    void notRead (const std::string& what) { unread = true; add ("NOT READ " + what); }
    void check (bool ok, const std::string& what) { ok ? pass (what) : fail (what); }

    void add (const std::string& line)
    {
        lines.push_back (line);
        std::printf ("%s\n", line.c_str());
        std::fflush (stdout);
    }

    void write (const char* path, const char* lastLine = nullptr) const
    {
        if (auto* out = std::fopen (path, "wb"))
        {
            for (auto& line : lines)
                std::fprintf (out, "%s\r\n", line.c_str());
            if (lastLine != nullptr)
                std::fprintf (out, "%s\r\n", lastLine);
            std::fclose (out);
        }
    }
};

//==============================================================================
// A fault of the checker ends it at once with a line saying what and where, written to the
// report with the lines before it, and the program it started closed: left to the system, a
// crash waits in a dialog (Windows Error Reporting, Wine's debugger) until the job times out.
struct CrashReport
{
    const Report* report = nullptr;
    const char* path = nullptr;
    HANDLE program = nullptr;
};

CrashReport crashReport;

LONG WINAPI reportCrash (EXCEPTION_POINTERS* info)
{
    const auto& record = *info->ExceptionRecord;
    const auto hex = [] (const void* address) { return (unsigned long long) reinterpret_cast<uintptr_t> (address); };
    char line[200];
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2)
    {
        const auto access = record.ExceptionInformation[0];
        std::snprintf (line, sizeof (line), "FAIL     the checker crashed: access violation at 0x%016llx, %s 0x%016llx",
                       hex (record.ExceptionAddress), access == 8 ? "executing" : access == 1 ? "writing" : "reading",
                       (unsigned long long) record.ExceptionInformation[1]);
    }
    else
    {
        std::snprintf (line, sizeof (line), "FAIL     the checker crashed: exception 0x%08lx at 0x%016llx",
                       (unsigned long) record.ExceptionCode, hex (record.ExceptionAddress));
    }
    std::printf ("%s\n", line);
    std::fflush (stdout);
    if (crashReport.report != nullptr)
        crashReport.report->write (crashReport.path, line);
    if (crashReport.program != nullptr)
        TerminateProcess (crashReport.program, 1);
    TerminateProcess (GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

//==============================================================================
std::string utf8 (const std::wstring& text)
{
    if (text.empty())
        return {};
    std::string out ((size_t) WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), out.data(), (int) out.size(), nullptr, nullptr);
    return out;
}

std::wstring wide (const std::string& text)
{
    if (text.empty())
        return {};
    std::wstring out ((size_t) MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0), L'\0');
    MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), out.data(), (int) out.size());
    return out;
}

struct Expected
{
    std::string title;
    int width = 0, height = 0;
    std::vector<std::string> links;
};

// The window has one to three product links and the maker link.
constexpr size_t fewestLinks = 2, mostLinks = 4;

bool readExpected (const char* path, Expected& expected)
{
    std::ifstream in (path);
    std::string line;
    while (std::getline (in, line))
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        const auto space = line.find (' ');
        const auto key = line.substr (0, space), value = space == std::string::npos ? std::string() : line.substr (space + 1);
        if (key == "title")
            expected.title = value;
        else if (key == "size")
            std::istringstream (value) >> expected.width >> expected.height;
        else if (key == "link")
            expected.links.push_back (value);
    }
    return ! expected.title.empty() && expected.width > 0
        && expected.links.size() >= fewestLinks && expected.links.size() <= mostLinks;
}

//==============================================================================
struct Found { DWORD process; HWND window; };

HWND windowOf (DWORD process)
{
    Found found { process, nullptr };
    EnumWindows ([] (HWND window, LPARAM data) -> BOOL
    {
        auto& f = *reinterpret_cast<Found*> (data);
        DWORD owner = 0;
        GetWindowThreadProcessId (window, &owner);
        if (owner == f.process && IsWindowVisible (window) && GetWindow (window, GW_OWNER) == nullptr)
        {
            f.window = window;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM> (&found));
    return found.window;
}

bool underWine()
{
    return GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;
}

void saveScreenshot (HWND window, const char* path)
{
    RECT r;
    GetWindowRect (window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    HDC screen = GetDC (nullptr), memory = CreateCompatibleDC (screen);
    BITMAPINFO info {};
    info.bmiHeader = { sizeof (BITMAPINFOHEADER), w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0 };
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* old = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject (memory, old);
    const DWORD rowBytes = (DWORD) ((w * 3 + 3) & ~3), size = rowBytes * (DWORD) h;
    BITMAPFILEHEADER file { 0x4d42, (DWORD) (sizeof (file) + sizeof (BITMAPINFOHEADER) + size), 0, 0,
                            (DWORD) (sizeof (file) + sizeof (BITMAPINFOHEADER)) };
    if (auto* out = std::fopen (path, "wb"))
    {
        std::fwrite (&file, sizeof (file), 1, out);
        std::fwrite (&info.bmiHeader, sizeof (BITMAPINFOHEADER), 1, out);
        std::fwrite (bits, size, 1, out);
        std::fclose (out);
    }
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
}

std::string nameOf (IUIAutomationElement* element)
{
    VARIANT value;
    VariantInit (&value);
    std::string name;
    if (SUCCEEDED (element->GetCurrentPropertyValue (UIA_NamePropertyId, &value)) && value.vt == VT_BSTR && value.bstrVal != nullptr)
        name = utf8 (value.bstrVal);
    VariantClear (&value);
    return name;
}

int intProperty (IUIAutomationElement* element, int property)
{
    VARIANT value;
    VariantInit (&value);
    int result = -1;
    if (SUCCEEDED (element->GetCurrentPropertyValue (property, &value)))
        result = value.vt == VT_I4 ? value.lVal : value.vt == VT_BOOL ? (value.boolVal ? 1 : 0) : -1;
    VariantClear (&value);
    return result;
}

std::string windowTitle (HWND window)
{
    wchar_t title[512] {};
    GetWindowTextW (window, title, 512);
    return utf8 (title);
}

std::string joined (const std::vector<std::string>& names)
{
    std::string out;
    for (auto& n : names)
        out += (out.empty() ? "\"" : ", \"") + n + "\"";
    return out;
}

// Tab goes to the foreground window. Windows gives the foreground only to some processes (the
// one the user last typed into, one the foreground process started, ...): where it is refused,
// the order cannot be checked, which is said as such.
bool takeForeground (HWND window, std::string& why)
{
    const BOOL granted = SetForegroundWindow (window);
    for (int i = 0; i < 50 && GetForegroundWindow() != window; ++i)
        Sleep (100);
    const HWND foreground = GetForegroundWindow();
    if (foreground == window)
        return true;
    DWORD owner = 0;
    GetWindowThreadProcessId (foreground, &owner);
    why = std::string ("SetForegroundWindow ") + (granted ? "succeeded" : "failed")
        + " and the foreground window is " + (foreground == nullptr ? std::string ("none")
                                                                      : "\"" + windowTitle (foreground) + "\" of process " + std::to_string (owner));
    return false;
}

// The element with the keyboard focus once it has moved from <previous>, or nullptr if it has
// not within 5 s; the caller releases it.
IUIAutomationElement* focusMovedFrom (IUIAutomation* automation, IUIAutomationElement* previous)
{
    for (int i = 0; i < 100; ++i)
    {
        IUIAutomationElement* focused = nullptr;
        if (SUCCEEDED (automation->GetFocusedElement (&focused)) && focused != nullptr)
        {
            BOOL same = FALSE;
            if (previous == nullptr || (SUCCEEDED (automation->CompareElements (focused, previous, &same)) && ! same))
                return focused;
            focused->Release();
        }
        Sleep (50);
    }
    return nullptr;
}

void pressTab()
{
    INPUT keys[2] {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_TAB;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput (2, keys, sizeof (INPUT));
}

// Tab from the window through its links and once more: exactly the expected stops, in their
// order, and round to the first again.
void checkKeyboardOrder (IUIAutomation* automation, HWND window, const std::vector<std::string>& links, Report& report)
{
    std::string why;
    if (! takeForeground (window, why))
    {
        report.fail ("keyboard order: the window could not take the focus, so no key reaches it (" + why + ")");
        return;
    }
    auto expected = links;
    expected.push_back (links.front());

    IUIAutomationElement* previous = nullptr;
    automation->GetFocusedElement (&previous);
    std::vector<std::string> order;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        pressTab();
        if (auto* focused = focusMovedFrom (automation, previous))
        {
            order.push_back (nameOf (focused));
            if (previous != nullptr)
                previous->Release();
            previous = focused;
        }
        else
        {
            order.push_back ("(the focus did not move)");
        }
    }
    if (previous != nullptr)
        previous->Release();
    report.check (order == expected, "keyboard order: " + joined (order) + " (expected " + joined (expected) + ")");
}

// The accessibility tree, read from a thread of its own so that a program that never answers
// leaves a line saying so rather than a checker that hangs.
struct TreeCheck
{
    HWND window;
    const Expected* expected;
    bool crash;
    Report report;
};

DWORD WINAPI checkTree (void* data)
{
    auto& c = *static_cast<TreeCheck*> (data);
    if (c.crash)
    {
        // What a call through a wrongly declared interface did: a call to nowhere.
        void (* volatile nowhere)() = nullptr;
        nowhere();
    }
    const auto linksRead = "links (expected " + joined (c.expected->links) + "), their Invoke pattern and the keyboard order";

    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    IUIAutomation* automation = nullptr;
    const auto created = CoCreateInstance (uia::clsidAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::iidAutomation, (void**) &automation);
    if (created == REGDB_E_CLASSNOTREG)
    {
        // No UI Automation client on this system (Wine 8): what a screen reader asks first,
        // the window's provider, is all that can be seen from outside.
        DWORD_PTR answer = 0;
        const auto sent = SendMessageTimeoutW (c.window, WM_GETOBJECT, 0, (LPARAM) uia::rootObjectId,
                                               SMTO_BLOCK, 5000, &answer);
        c.report.check (sent != 0 && answer != 0, "the window serves a UI Automation provider (WM_GETOBJECT)");
        c.report.notRead ("UI Automation window element, " + linksRead
                          + ": this system has no UI Automation client (CUIAutomation is not registered, as under Wine)");
        return 0;
    }
    if (FAILED (created) || automation == nullptr)
    {
        char code[16];
        std::snprintf (code, sizeof (code), "0x%08lx", (unsigned long) created);
        c.report.fail (std::string ("UI Automation: no CUIAutomation object (") + code + ")");
        return 0;
    }
    IUIAutomationElement* root = nullptr;
    if (FAILED (automation->ElementFromHandle (c.window, &root)) || root == nullptr)
    {
        c.report.fail ("UI Automation: no element for the window");
        automation->Release();
        return 0;
    }
    const auto rootName = nameOf (root);
    const auto rootType = intProperty (root, UIA_ControlTypePropertyId);
    c.report.check (rootName == c.expected->title && rootType == uia::windowControlType,
                    "UI Automation window element: \"" + rootName + "\", control type " + std::to_string (rootType));

    if (underWine())
    {
        // Wine's UI Automation gives the window element alone, and asking it for a child leaves
        // the program waiting for good.
        c.report.notRead ("UI Automation " + linksRead + ": Wine gives only the window element");
        root->Release();
        automation->Release();
        return 0;
    }

    IUIAutomationCondition* everything = nullptr;
    IUIAutomationElementArray* all = nullptr;
    std::vector<std::string> links;
    bool allInvocable = true;
    if (SUCCEEDED (automation->get_RawViewCondition (&everything))
        && SUCCEEDED (root->FindAll (uia::treeScopeDescendants, everything, &all)) && all != nullptr)
    {
        int count = 0;
        all->get_Length (&count);
        for (int i = 0; i < count; ++i)
        {
            IUIAutomationElement* element = nullptr;
            if (FAILED (all->GetElement (i, &element)) || element == nullptr)
                continue;
            if (intProperty (element, UIA_ControlTypePropertyId) == uia::hyperlinkControlType)
            {
                links.push_back (nameOf (element));
                if (intProperty (element, UIA_IsInvokePatternAvailablePropertyId) != 1)
                {
                    allInvocable = false;
                    c.report.fail ("UI Automation: the link \"" + links.back() + "\" has no Invoke pattern");
                }
            }
            element->Release();
        }
        all->Release();
    }
    auto sortedFound = links, sortedExpected = c.expected->links;
    std::sort (sortedFound.begin(), sortedFound.end());
    std::sort (sortedExpected.begin(), sortedExpected.end());
    c.report.check (sortedFound == sortedExpected, "UI Automation links: " + joined (links)
                                                  + " (expected " + joined (c.expected->links) + ")");
    if (allInvocable && ! links.empty())
        c.report.pass ("every link has the Invoke pattern");

    checkKeyboardOrder (automation, c.window, c.expected->links, c.report);

    if (everything != nullptr)
        everything->Release();
    root->Release();
    automation->Release();
    return 0;
}

// Every DLL of the program's own folder that the program loaded: a planted one.
std::vector<std::string> loadedFromFolder (HANDLE process, const std::wstring& program)
{
    const auto folder = program.substr (0, program.find_last_of (L"\\/") + 1);
    std::vector<std::string> found;
    HMODULE modules[1024];
    DWORD bytes = 0;
    if (! EnumProcessModulesEx (process, modules, sizeof (modules), &bytes, LIST_MODULES_ALL))
        return { "(the module list could not be read)" };
    for (DWORD i = 0; i < bytes / sizeof (HMODULE); ++i)
    {
        wchar_t path[MAX_PATH];
        if (GetModuleFileNameExW (process, modules[i], path, MAX_PATH) == 0)
            continue;
        std::wstring p (path);
        if (CompareStringOrdinal (p.c_str(), (int) folder.size(), folder.c_str(), (int) folder.size(), TRUE) == CSTR_EQUAL
            && p.find_first_of (L"\\/", folder.size()) == std::wstring::npos
            && CompareStringOrdinal (p.c_str(), -1, program.c_str(), -1, TRUE) != CSTR_EQUAL)
            found.push_back (utf8 (p.substr (folder.size())));
    }
    return found;
}

bool signatureVerifies (const std::wstring& program)
{
    WINTRUST_FILE_INFO file {};
    file.cbStruct = sizeof (file);
    file.pcwszFilePath = program.c_str();
    WINTRUST_DATA data {};
    data.cbStruct = sizeof (data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const auto result = WinVerifyTrust (nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust (nullptr, &action, &data);
    return result == ERROR_SUCCESS;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: orvel-windows-check <program.exe> <expected.txt> <report.txt> <screenshot.bmp> [--signed] [--crash]\n");
        return 2;
    }
    const auto program = wide (argv[1]);
    bool signedRelease = false, crash = false;
    for (int i = 5; i < argc; ++i)
    {
        const std::string option (argv[i]);
        if (option == "--signed")
            signedRelease = true;
        else if (option == "--crash")
            crash = true;
        else
        {
            std::fprintf (stderr, "orvel-windows-check: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    Expected expected;
    TreeCheck tree {};
    auto& report = tree.report;
    if (! readExpected (argv[2], expected))
    {
        std::fprintf (stderr, "%s does not say the title, size and %zu to %zu links\n", argv[2], fewestLinks, mostLinks);
        return 2;
    }
    crashReport.report = &report;
    crashReport.path = argv[3];
    SetUnhandledExceptionFilter (reportCrash);
    // Nor a dialog where the filter cannot run (a fault on a stack with no room left); the
    // program gets the system's default error mode, not this one.
    SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION started {};
    auto commandLine = L"\"" + program + L"\"";
    const auto folder = program.substr (0, program.find_last_of (L"\\/"));
    if (! CreateProcessW (program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                          folder.c_str(), &startup, &started))
    {
        report.fail ("the program did not start (error " + std::to_string (GetLastError()) + ")");
    }
    else
    {
        crashReport.program = started.hProcess;
        HWND window = nullptr;
        for (int i = 0; i < 200 && window == nullptr; ++i)
        {
            Sleep (100);
            window = windowOf (started.dwProcessId);
        }
        if (window == nullptr)
        {
            report.fail ("the program showed no window within 20 s");
        }
        else
        {
            // The framework's splash fades out over its first seconds.
            Sleep (3000);
            const auto title = windowTitle (window);
            report.check (title == expected.title, "window title: \"" + title + "\"");
            RECT client {};
            GetClientRect (window, &client);
            report.check (client.right == expected.width && client.bottom == expected.height,
                          "window content size: " + std::to_string (client.right) + " x " + std::to_string (client.bottom)
                          + " (expected " + std::to_string (expected.width) + " x " + std::to_string (expected.height) + ")");
            saveScreenshot (window, argv[4]);

            tree.window = window;
            tree.expected = &expected;
            tree.crash = crash;
            HANDLE thread = CreateThread (nullptr, 0, checkTree, &tree, 0, nullptr);
            if (WaitForSingleObject (thread, 60000) == WAIT_TIMEOUT)
                report.fail ("UI Automation: no answer within 60 s");

            const auto planted = loadedFromFolder (started.hProcess, program);
            report.check (planted.empty(), planted.empty() ? "no DLL of the program's folder loaded"
                                                           : "DLLs of the program's folder loaded: " + joined (planted));
            PostMessageW (window, WM_CLOSE, 0, 0);
        }
        if (WaitForSingleObject (started.hProcess, 10000) == WAIT_TIMEOUT)
        {
            report.fail ("the program did not close within 10 s of WM_CLOSE");
            TerminateProcess (started.hProcess, 1);
        }
    }

    if (signedRelease)
        report.check (signatureVerifies (program), "Authenticode signature verifies (WinVerifyTrust)");
    else
        report.add ("UNSIGNED the release is unsigned: no Authenticode check");

    report.write (argv[3]);
    // A program left waiting on UI Automation cannot be closed; the process goes with it.
    std::fflush (stdout);
    ExitProcess (report.failed ? 1 : report.unread ? 3 : 0);
}
