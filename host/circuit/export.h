// Marks the host operations that the executable exports to the model
// library. On Linux the executable is linked with its symbols exported, so
// the mark is empty; on Windows each one is exported from tolvan.exe.
#pragma once

#if defined(_WIN32)
#define TOLVAN_EXPORT __declspec(dllexport)
#else
#define TOLVAN_EXPORT
#endif
