// Load entry.  The library has no initialisation or clean-up of its own;
// on platforms that call an entry function at load, unload and thread
// start and end, it succeeds for every reason and does nothing else.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
