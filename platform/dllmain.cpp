// Library entry point on Windows: accepts every load, unload and thread
// notification and does nothing else.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
