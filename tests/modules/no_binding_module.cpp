// A test module that loads but carries no binding record.
#include "model/export.h"

extern "C" KORVEL_EXPORT int not_a_binding_record(void) {
    return 0;
}
