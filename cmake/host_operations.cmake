# The names of the host operations, read at configure time from their one
# list in model/host_interface.h by preprocessing platform/host_operations.c
# with the C compiler. Sets KORVEL_HOST_OPERATION_NAMES (a CMake list) and
# writes them one to a line to KORVEL_HOST_OPERATIONS_FILE, from which the
# Windows import list and the export and import checks are made. Editing the
# header configures again.
set(_korvel_ops_source ${PROJECT_SOURCE_DIR}/platform/host_operations.c)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_korvel_ops_source} ${PROJECT_SOURCE_DIR}/model/host_interface.h)

execute_process(
  COMMAND ${CMAKE_C_COMPILER} -E -P -I${PROJECT_SOURCE_DIR} ${_korvel_ops_source}
  OUTPUT_VARIABLE _korvel_ops_expanded
  ERROR_VARIABLE _korvel_ops_error
  RESULT_VARIABLE _korvel_ops_result)
if(NOT _korvel_ops_result EQUAL 0)
  message(FATAL_ERROR "Preprocessing ${_korvel_ops_source} failed:\n${_korvel_ops_error}")
endif()

string(REGEX MATCHALL "korvel_host_operation [A-Za-z_][A-Za-z0-9_]*" _korvel_ops_marked
  "${_korvel_ops_expanded}")
set(KORVEL_HOST_OPERATION_NAMES "")
foreach(_korvel_op IN LISTS _korvel_ops_marked)
  string(REPLACE "korvel_host_operation " "" _korvel_op "${_korvel_op}")
  list(APPEND KORVEL_HOST_OPERATION_NAMES ${_korvel_op})
endforeach()
if(NOT KORVEL_HOST_OPERATION_NAMES)
  message(FATAL_ERROR "No host operations found in ${_korvel_ops_source}'s expansion")
endif()

set(KORVEL_HOST_OPERATIONS_FILE ${PROJECT_BINARY_DIR}/host_operations.txt)
list(JOIN KORVEL_HOST_OPERATION_NAMES "\n" _korvel_ops_lines)
# Written only when it changes, so that nothing that depends on it rebuilds
# on every configure.
file(CONFIGURE OUTPUT ${KORVEL_HOST_OPERATIONS_FILE} CONTENT "${_korvel_ops_lines}\n" @ONLY)
