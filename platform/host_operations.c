/* Never compiled: the build preprocesses this file (cmake/host_operations.cmake)
 * to read the names of the host operations from their one list in
 * model/host_interface.h. Each name comes out after a marker, since the
 * output also holds everything the header includes. */
#include "model/host_interface.h"

#define KORVEL_HOST_OPERATION_NAME_(type, name, parameters, arguments) korvel_host_operation name
KORVEL_HOST_OPERATIONS(KORVEL_HOST_OPERATION_NAME_)
