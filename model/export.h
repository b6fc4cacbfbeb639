/* Marks the module's one exported symbol; everything else is hidden. */
#ifndef KORVEL_MODEL_EXPORT_H
#define KORVEL_MODEL_EXPORT_H

#if defined(_WIN32)
#define KORVEL_EXPORT __declspec(dllexport)
#else
#define KORVEL_EXPORT __attribute__((visibility("default")))
#endif

#endif
