# KLU, SuiteSparse's sparse LU, as korvel::klu. A native build takes Debian's
# libsuitesparse-dev, which installs neither a CMake package nor a pkg-config
# file for SuiteSparse 5: the header and the libraries are found one by one.
# A cross build has no such package for its target, so it compiles, from
# Debian's source package (scripts/fetch-suitesparse-source.sh unpacks it),
# what KLU needs: SuiteSparse_config, AMD, COLAMD, BTF and KLU's int
# routines, real and complex.
set(KORVEL_SUITESPARSE_SOURCE_DIR "" CACHE PATH
  "SuiteSparse's sources, compiled into the build instead of the installed libraries (the default when cross compiling: BUILD/suitesparse/source)")

if(TARGET korvel::klu)
  return()
endif()

if(CMAKE_CROSSCOMPILING OR KORVEL_SUITESPARSE_SOURCE_DIR)
  set(_ss ${KORVEL_SUITESPARSE_SOURCE_DIR})
  if(NOT _ss)
    set(_ss ${PROJECT_BINARY_DIR}/suitesparse/source)
  endif()
  if(NOT EXISTS ${_ss}/KLU/Include/klu.h)
    message(FATAL_ERROR "SuiteSparse's sources not found in KORVEL_SUITESPARSE_SOURCE_DIR='${_ss}'. "
      "Unpack Debian's source package with scripts/fetch-suitesparse-source.sh DIR "
      "and configure with -DKORVEL_SUITESPARSE_SOURCE_DIR=DIR/source.")
  endif()
  set(_ss_includes ${_ss}/SuiteSparse_config ${_ss}/AMD/Include ${_ss}/COLAMD/Include
    ${_ss}/BTF/Include ${_ss}/KLU/Include)
  # KLU's routines that depend on the entry type, compiled once for real and
  # once (-DCOMPLEX) for complex entries; the rest are compiled once.
  set(_klu_typed klu klu_kernel klu_dump klu_factor klu_free_numeric klu_solve klu_scale
    klu_refactor klu_tsolve klu_diagnostics klu_sort klu_extract)
  set(_klu_common klu_free_symbolic klu_defaults klu_analyze_given klu_analyze klu_memory)
  list(TRANSFORM _klu_typed PREPEND ${_ss}/KLU/Source/ OUTPUT_VARIABLE _klu_typed_sources)
  list(TRANSFORM _klu_typed_sources APPEND .c)
  list(TRANSFORM _klu_common PREPEND ${_ss}/KLU/Source/ OUTPUT_VARIABLE _klu_common_sources)
  list(TRANSFORM _klu_common_sources APPEND .c)
  file(GLOB _amd_sources ${_ss}/AMD/Source/amd_*.c)
  add_library(korvel_klu_complex OBJECT ${_klu_typed_sources})
  target_compile_definitions(korvel_klu_complex PRIVATE COMPLEX)
  add_library(korvel_klu STATIC
    ${_ss}/SuiteSparse_config/SuiteSparse_config.c
    ${_amd_sources}
    ${_ss}/COLAMD/Source/colamd.c
    ${_ss}/BTF/Source/btf_maxtrans.c
    ${_ss}/BTF/Source/btf_order.c
    ${_ss}/BTF/Source/btf_strongcomp.c
    ${_klu_common_sources}
    ${_klu_typed_sources}
    $<TARGET_OBJECTS:korvel_klu_complex>)
  foreach(_t korvel_klu korvel_klu_complex)
    # The headers count as system headers, as the package's do under
    # /usr/include, so that the host's warnings stay its own.
    target_include_directories(${_t} SYSTEM PUBLIC ${_ss_includes})
    # No timer (it would need clock_gettime); the project's floating-point
    # flags; -w keeps SuiteSparse's own warnings from failing a build that
    # treats warnings as errors.
    target_compile_definitions(${_t} PRIVATE NTIMER)
    target_link_libraries(${_t} PRIVATE korvel::flags)
    target_compile_options(${_t} PRIVATE -w)
  endforeach()
  add_library(korvel::klu ALIAS korvel_klu)
  unset(_ss)
else()
  find_path(KORVEL_KLU_INCLUDE_DIR klu.h PATH_SUFFIXES suitesparse REQUIRED)
  add_library(korvel_klu INTERFACE)
  target_include_directories(korvel_klu SYSTEM INTERFACE ${KORVEL_KLU_INCLUDE_DIR})
  foreach(_lib klu amd colamd btf suitesparseconfig)
    find_library(KORVEL_${_lib}_LIBRARY ${_lib} REQUIRED)
    target_link_libraries(korvel_klu INTERFACE ${KORVEL_${_lib}_LIBRARY})
  endforeach()
  add_library(korvel::klu ALIAS korvel_klu)
endif()
