/* The two host operations the runtime calls. The host's `cbrt` carries the
 * C library's name and signature, so <math.h> declares it; the runtime is
 * built with -fno-builtin-cbrt so that every call reaches the host. */
#ifndef KORVEL_RUNTIME_HOST_REPORT_H
#define KORVEL_RUNTIME_HOST_REPORT_H

#include <math.h>

#ifdef __cplusplus
extern "C" {
#endif

void ac_gcc_error_message(int zero, const char *message);

#ifdef __cplusplus
}
#endif

#endif
