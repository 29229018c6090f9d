// The Windows program as a customer's Windows shows it, checked from outside on CI's Windows
// runner (docs/ci.md): started from its unpacked release folder, beside planted DLLs, then its
// window's title and size, its UI Automation tree (the window, its links by name and address,
// each invocable, the keyboard's order over exactly those), the DLLs it loaded and, for a signed
// release, its Authenticode signature. Writes a report, one line a check, and a screenshot.
//
//   orvel-windows-check <program.exe> <expected.txt> <report.txt> <screenshot.bmp> [--signed] [--crash]
//
// expected.txt, written by scripts/ci/windows_kit.py from what the build made, in UTF-8:
//   title <window title>      size <width> <height>
//   link <address> <name>     one a line in keyboard order: each product shown, then the maker
//
// Each line says PASS, FAIL or NOT READ: what the system's UI Automation cannot give, having no
// client at all (Wine 8) or answering E_NOTIMPL (Wine 10, for the Invoke pattern); any other
// failed answer is a FAIL. Status 0 when all passed, 1 when one failed, 3 when none failed but
// something could not be read. A fault of the checker itself is a FAIL line naming it, status 1;
// --crash makes one where the accessibility tree's check begins, for the checker's own test.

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
#include <utility>
#include <vector>

//==============================================================================
// The UI Automation client interfaces used, which Debian 12's MinGW-w64 headers lack (they give
// the property ids alone; Debian 13's have them): each vtable up to the last method called, in the order of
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
    // A stub in Wine 10; the next one, which Windows answers the same, is what is called.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue (int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx (int, BOOL, VARIANT*) = 0;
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

namespace
{
// Inside this namespace, where they hide the global ones of the same names that Debian 13's
// MinGW-w64 headers declare.
using uia::IUIAutomation;
using uia::IUIAutomationCondition;
using uia::IUIAutomationElement;
using uia::IUIAutomationElementArray;

//==============================================================================
std::string hresultText (HRESULT result)
{
    if (result == E_NOTIMPL)
        return "E_NOTIMPL";
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08lx", (unsigned long) result);
    return text;
}

struct Report
{
    std::vector<std::string> lines;
    bool failed = false, unread = false;

    void pass (const std::string& what)    { add ("PASS     " + what); }
    void fail (const std::string& what)    { failed = true; add ("FAIL     " + what); }
    void notRead (const std::string& what) { unread = true; add ("NOT READ " + what); }
    void check (bool ok, const std::string& what) { ok ? pass (what) : fail (what); }

    // What the system's UI Automation did not answer: not implemented there is said as such,
    // any other failure is the program's.
    void notGiven (const std::string& what, const std::string& call, HRESULT result)
    {
        const auto line = what + ": " + call + " gave " + hresultText (result);
        result == E_NOTIMPL ? notRead (line) : fail (line);
    }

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

struct Link
{
    std::string address, name;
};

struct Expected
{
    std::string title;
    int width = 0, height = 0;
    std::vector<Link> links;

    std::vector<std::string> linkNames() const
    {
        std::vector<std::string> names;
        for (auto& link : links)
            names.push_back (link.name);
        return names;
    }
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
        {
            // An address has no space; a name may.
            const auto split = value.find (' ');
            if (split == std::string::npos || split == 0 || split + 1 == value.size())
                return false;
            expected.links.push_back ({ value.substr (0, split), value.substr (split + 1) });
        }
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

// A COM interface held until the end of its scope.
template <typename Interface>
struct Held
{
    Held() = default;
    Held (Held&& other) noexcept : pointer (std::exchange (other.pointer, nullptr)) {}
    ~Held() { if (pointer != nullptr) pointer->Release(); }
    Held (const Held&) = delete;
    Held& operator= (const Held&) = delete;

    Interface* operator->() const { return pointer; }
    Interface* get() const { return pointer; }
    Interface** out() { return &pointer; }

    Interface* pointer = nullptr;
};

// A property of an element as its provider gives it.
struct Property
{
    Property (IUIAutomationElement* element, int id, const char* name)
        : call (std::string ("GetCurrentPropertyValueEx (") + name + ")")
    {
        VariantInit (&value);
        result = element->GetCurrentPropertyValueEx (id, FALSE, &value);
    }

    ~Property() { VariantClear (&value); }
    Property (const Property&) = delete;
    Property& operator= (const Property&) = delete;

    bool read() const { return SUCCEEDED (result); }
    std::string text() const { return value.vt == VT_BSTR && value.bstrVal != nullptr ? utf8 (value.bstrVal) : std::string(); }
    int number() const { return value.vt == VT_I4 ? value.lVal : value.vt == VT_BOOL ? (value.boolVal ? 1 : 0) : -1; }

    std::string call;
    HRESULT result;
    VARIANT value;
};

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

void pressTab()
{
    INPUT keys[2] {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_TAB;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput (2, keys, sizeof (INPUT));
}

struct FoundLink
{
    std::string name, address;
    Held<IUIAutomationElement> element;
};

// Which of the links has the keyboard focus, one flag a link, as each link's HasKeyboardFocus
// says: Windows answers it as it answers GetFocusedElement, which under Wine names the desktop.
HRESULT readFocus (const std::vector<FoundLink>& links, std::vector<bool>& focus)
{
    focus.clear();
    for (auto& link : links)
    {
        Property has (link.element.get(), UIA_HasKeyboardFocusPropertyId, "HasKeyboardFocus");
        if (! has.read())
            return has.result;
        focus.push_back (has.number() == 1);
    }
    return S_OK;
}

std::string focusedName (const std::vector<FoundLink>& links, const std::vector<bool>& focus)
{
    const auto count = std::count (focus.begin(), focus.end(), true);
    if (count == 0)
        return "(no link has the focus)";
    if (count > 1)
        return "(" + std::to_string (count) + " links have the focus)";
    return links[(size_t) (std::find (focus.begin(), focus.end(), true) - focus.begin())].name;
}

// Tab from the window through its links and once more: exactly the expected stops, in their
// order, and round to the first again. A stop is the link that has the focus once what the
// links say has moved and reads the same twice running: a Tab taken between the reads of two
// links would show both or neither.
void checkKeyboardOrder (HWND window, const std::vector<FoundLink>& links, const std::vector<std::string>& names,
                         Report& report)
{
    const std::string what = "keyboard order (expected " + joined (names) + " and round to \"" + names.front() + "\")";
    if (links.empty())
    {
        report.fail (what + ": no link to follow");
        return;
    }
    std::string why;
    if (! takeForeground (window, why))
    {
        report.fail ("keyboard order: the window could not take the focus, so no key reaches it (" + why + ")");
        return;
    }
    auto expected = names;
    expected.push_back (names.front());

    std::vector<bool> previous, seen, now;
    const auto unread = [&] (HRESULT result) { report.notGiven (what, "GetCurrentPropertyValueEx (HasKeyboardFocus)", result); };
    if (const auto result = readFocus (links, previous); FAILED (result))
        return unread (result);

    std::vector<std::string> order;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        pressTab();
        bool moved = false;
        seen.clear();
        for (int poll = 0; poll < 100 && ! moved; ++poll)
        {
            if (const auto result = readFocus (links, now); FAILED (result))
                return unread (result);
            moved = now != previous && now == seen;
            seen = now;
            if (! moved)
                Sleep (50);
        }
        order.push_back (moved ? focusedName (links, now) : "(the focus did not move)");
        if (moved)
            previous = now;
    }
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

// The window's hyperlinks, in the tree's order, with their names and addresses (the help text,
// which the program makes the address on Windows); false, with a line said, where the tree or
// a link could not be read.
bool findLinks (IUIAutomation* automation, IUIAutomationElement* root, const std::string& what,
                std::vector<FoundLink>& links, Report& report)
{
    const auto notGiven = [&] (const std::string& call, HRESULT result)
    {
        report.notGiven (what, call, FAILED (result) ? result : E_POINTER);
        return false;
    };
    Held<IUIAutomationCondition> everything;
    Held<IUIAutomationElementArray> all;
    auto result = automation->get_RawViewCondition (everything.out());
    if (FAILED (result) || everything.get() == nullptr)
        return notGiven ("get_RawViewCondition", result);
    result = root->FindAll (uia::treeScopeDescendants, everything.get(), all.out());
    if (FAILED (result) || all.get() == nullptr)
        return notGiven ("FindAll", result);

    int count = 0;
    all->get_Length (&count);
    for (int i = 0; i < count; ++i)
    {
        Held<IUIAutomationElement> element;
        result = all->GetElement (i, element.out());
        if (FAILED (result) || element.get() == nullptr)
            return notGiven ("GetElement", result);
        Property type (element.get(), UIA_ControlTypePropertyId, "ControlType");
        if (! type.read())
            return notGiven (type.call, type.result);
        if (type.number() != uia::hyperlinkControlType)
            continue;
        Property name (element.get(), UIA_NamePropertyId, "Name"), help (element.get(), UIA_HelpTextPropertyId, "HelpText");
        for (auto* property : { &name, &help })
            if (! property->read())
                return notGiven (property->call, property->result);
        links.push_back ({ name.text(), help.text(), std::move (element) });
    }
    return true;
}

void checkLinks (IUIAutomation* automation, IUIAutomationElement* root, HWND window, const Expected& expected, Report& report)
{
    const auto names = expected.linkNames();
    std::vector<FoundLink> links;
    if (! findLinks (automation, root, "UI Automation links (expected " + joined (names)
                                       + "), their addresses, Invoke pattern and the keyboard order", links, report))
        return;

    std::vector<std::string> foundNames;
    for (auto& link : links)
        foundNames.push_back (link.name);
    auto sortedFound = foundNames, sortedExpected = names;
    std::sort (sortedFound.begin(), sortedFound.end());
    std::sort (sortedExpected.begin(), sortedExpected.end());
    report.check (sortedFound == sortedExpected, "UI Automation links: " + joined (foundNames) + " (expected " + joined (names) + ")");

    // Compared for the links found by name; the line above fails for the others.
    std::string wrongAddresses;
    size_t compared = 0;
    for (auto& want : expected.links)
    {
        for (auto& link : links)
        {
            if (link.name != want.name)
                continue;
            ++compared;
            if (link.address != want.address)
                wrongAddresses += std::string (wrongAddresses.empty() ? "" : ", ")
                                + "\"" + link.name + "\" has \"" + link.address + "\", not \"" + want.address + "\"";
        }
    }
    const std::string addresses = "UI Automation links' addresses (help text): ";
    if (! wrongAddresses.empty())
        report.fail (addresses + wrongAddresses);
    else if (compared == 0)
        report.fail (addresses + "no expected link found to compare");
    else if (compared < expected.links.size())
        report.pass (addresses + "as the build made them, for the " + std::to_string (compared) + " of "
                     + std::to_string (expected.links.size()) + " links found by name");
    else
        report.pass (addresses + "as the build made them");

    // Windows gives the pattern's availability as a property; where that is not implemented,
    // so is the pattern itself (Wine 10).
    bool allInvocable = ! links.empty();
    for (auto& link : links)
    {
        Property invocable (link.element.get(), UIA_IsInvokePatternAvailablePropertyId, "IsInvokePatternAvailable");
        if (! invocable.read())
        {
            allInvocable = false;
            report.notGiven ("UI Automation links' Invoke pattern", invocable.call, invocable.result);
            break;
        }
        if (invocable.number() != 1)
        {
            allInvocable = false;
            report.fail ("UI Automation: the link \"" + link.name + "\" has no Invoke pattern");
        }
    }
    if (allInvocable)
        report.pass ("every link has the Invoke pattern");

    checkKeyboardOrder (window, links, names, report);
}

DWORD WINAPI checkTree (void* data)
{
    auto& c = *static_cast<TreeCheck*> (data);
    if (c.crash)
    {
        // What a call through a wrongly declared interface did: a call to nowhere.
        void (* volatile nowhere)() = nullptr;
        nowhere();
    }

    CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    Held<IUIAutomation> automation;
    const auto created = CoCreateInstance (uia::clsidAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::iidAutomation,
                                           (void**) automation.out());
    if (created == REGDB_E_CLASSNOTREG)
    {
        // No UI Automation client on this system (Wine 8): what a screen reader asks first,
        // the window's provider, is all that can be seen from outside.
        DWORD_PTR answer = 0;
        const auto sent = SendMessageTimeoutW (c.window, WM_GETOBJECT, 0, (LPARAM) uia::rootObjectId,
                                               SMTO_BLOCK, 5000, &answer);
        c.report.check (sent != 0 && answer != 0, "the window serves a UI Automation provider (WM_GETOBJECT)");
        c.report.notRead ("UI Automation window element, links (expected " + joined (c.expected->linkNames())
                          + "), their addresses, Invoke pattern and the keyboard order"
                          + ": this system has no UI Automation client (CUIAutomation is not registered, as under Wine 8)");
        return 0;
    }
    if (FAILED (created) || automation.get() == nullptr)
    {
        c.report.fail ("UI Automation: no CUIAutomation object (" + hresultText (created) + ")");
        return 0;
    }
    Held<IUIAutomationElement> root;
    const auto found = automation->ElementFromHandle (c.window, root.out());
    if (FAILED (found) || root.get() == nullptr)
    {
        c.report.fail ("UI Automation: no element for the window (" + hresultText (found) + ")");
        return 0;
    }
    Property name (root.get(), UIA_NamePropertyId, "Name"), type (root.get(), UIA_ControlTypePropertyId, "ControlType");
    if (! name.read())
        c.report.notGiven ("UI Automation window element", name.call, name.result);
    else if (! type.read())
        c.report.notGiven ("UI Automation window element", type.call, type.result);
    else
        c.report.check (name.text() == c.expected->title && type.number() == uia::windowControlType,
                        "UI Automation window element: \"" + name.text() + "\", control type " + std::to_string (type.number()));

    checkLinks (automation.get(), root.get(), c.window, *c.expected, c.report);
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
