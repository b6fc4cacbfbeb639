# cmake -DIN=unit.c -DOUT=wrong.c -P wrong_derivative.cmake: the unit with
# the derivative at Jacobian location 2 doubled, for --check-jacobian to
# catch.
file(READ ${IN} _unit)
string(REGEX REPLACE "fas_add_mat_term_index\\(2, ([^;]*)\\);" "fas_add_mat_term_index(2, 2.0 * \\1);"
  _wrong "${_unit}")
if(_wrong STREQUAL _unit)
  message(FATAL_ERROR "${IN} has no fas_add_mat_term_index(2, ...)")
endif()
file(WRITE ${OUT} "${_wrong}")
