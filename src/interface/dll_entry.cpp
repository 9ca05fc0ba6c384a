// Entry routine of Veltrum.dll.  The library holds nothing that loading,
// unloading or a thread's start and end would have to set up or release.
#include <windows.h>

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

// The C run time calls DllMain after its own start-up work for each
// notification; it hands every notification to the entry routine.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    return DllEntryPoint(module, reason, reserved);
}
