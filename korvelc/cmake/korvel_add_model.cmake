# korvel_add_model(NAME SOURCE file.va [TARGET target] [OUTPUT_DIRECTORY dir])
#
# Compiles the Verilog-A module in SOURCE with korvelc and builds the model
# module NAME (NAME.so, no lib prefix) from the generated unit, with its
# descriptor NAME.json beside it; the module exports elab_funcs only. TARGET
# names the CMake target when NAME is taken (default: NAME). The
# module's name in SOURCE must be NAME. Works in the source tree (with the
# korvelc target) and from the installed package (with its bin/korvelc).
function(korvel_add_model name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;TARGET;OUTPUT_DIRECTORY" "")
  if(NOT arg_SOURCE)
    message(FATAL_ERROR "korvel_add_model(${name}): SOURCE file.va is required")
  endif()
  get_filename_component(_source ${arg_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(_target ${name})
  if(arg_TARGET)
    set(_target ${arg_TARGET})
  endif()
  set(_generated ${CMAKE_CURRENT_BINARY_DIR}/korvelc_${_target})
  if(TARGET korvelc)
    set(_korvelc $<TARGET_FILE:korvelc>)
    set(_korvelc_depends korvelc)
  elseif(KORVELC_EXECUTABLE)
    set(_korvelc ${KORVELC_EXECUTABLE})
    set(_korvelc_depends ${KORVELC_EXECUTABLE})
  else()
    message(FATAL_ERROR "korvel_add_model(${name}): no korvelc (KORVELC_EXECUTABLE)")
  endif()
  set(_outputs ${_generated}/${name}.c ${_generated}/${name}.json ${_generated}/${name}.map)
  add_custom_command(OUTPUT ${_outputs}
    COMMAND ${_korvelc} ${_source} -o ${_generated} --model ${name}
    DEPENDS ${_source} ${_korvelc_depends}
    COMMENT "korvelc ${name}: ${arg_SOURCE}"
    VERBATIM)
  add_library(${_target} MODULE ${_generated}/${name}.c)
  if(arg_OUTPUT_DIRECTORY)
    set(_out ${arg_OUTPUT_DIRECTORY})
  else()
    set(_out ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_target_properties(${_target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    C_STANDARD 99
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${_out})
  if(TARGET korvelc_model_headers)
    target_link_libraries(${_target} PRIVATE korvelc_model_headers)
  endif()
  target_compile_options(${_target} PRIVATE -Wall -Wextra)
  target_link_libraries(${_target} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,korvel::ac_functions>)
  target_link_options(${_target} PRIVATE -Wl,--version-script=${_generated}/${name}.map)
  set_property(TARGET ${_target} APPEND PROPERTY LINK_DEPENDS ${_generated}/${name}.map)
  add_custom_command(TARGET ${_target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_generated}/${name}.json
            $<TARGET_FILE_DIR:${_target}>/${name}.json
    VERBATIM)
endfunction()
