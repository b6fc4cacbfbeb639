# Points the code model's AC load at korvel_ac_load (ac_load.c), which
# fails the AC analysis when an instance found a fault: XSPICE's own AC
# load cannot fail. Run on the ifspec.c that cmpp wrote: cmake -P
# ac_load.cmake -DFILE=ifspec.c -DTABLE=cm_NAME_info
file(READ ${FILE} _text)
set(_load "    .DEVacLoad = MIFload,")
set(_table "SPICEdev ${TABLE} = {")
foreach(_line IN ITEMS "${_load}" "${_table}")
  string(FIND "${_text}" "${_line}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${FILE}: no line '${_line}' (cmpp's output has changed)")
  endif()
endforeach()
string(REPLACE "${_load}" "    .DEVacLoad = korvel_ac_load," _text "${_text}")
string(REPLACE "${_table}" "int korvel_ac_load(GENmodel *, CKTcircuit *);\n${_table}" _text
  "${_text}")
file(WRITE ${FILE} "${_text}")
