// A COM interface declared as the Windows checker once declared its UI Automation interfaces: in
// an anonymous namespace, where GCC sees that nothing implements it and links the call through
// it to an undefined weak symbol, an address outside the program's code. The checker's test
// shows that its look for such calls finds this one.
#include <windows.h>

namespace
{
struct Answering : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE answer (int*) = 0;
};
} // namespace

int main()
{
    Answering* object = nullptr;
    CoCreateInstance (CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**) &object);
    int value = 0;
    return object != nullptr && SUCCEEDED (object->answer (&value)) ? value : 1;
}
