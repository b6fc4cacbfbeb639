# Flags shared by every target. Exact floating-point behaviour is part of the
# product: no fast-math anywhere and no contraction of products into FMAs.
# The optimisation level comes from the build type (CMAKE_BUILD_TYPE).
add_library(korvel_flags INTERFACE)
add_library(korvel::flags ALIAS korvel_flags)
target_compile_options(korvel_flags INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(KORVEL_WERROR)
  target_compile_options(korvel_flags INTERFACE -Werror)
endif()
# GCC 12 at -O3 reports overlapping copies inside std::string's own
# concatenation (a false positive of -Wrestrict in its library headers).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(korvel_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

if(KORVEL_SANITIZE)
  set(_korvel_sanitize_list ${KORVEL_SANITIZE})
  # GCC's "undefined" leaves out float-to-integer casts out of range; the
  # physical scaling relies on never making one, so check them too.
  if("undefined" IN_LIST _korvel_sanitize_list)
    list(APPEND _korvel_sanitize_list float-cast-overflow)
  endif()
  list(JOIN _korvel_sanitize_list "," _korvel_sanitizers)
  target_compile_options(korvel_flags INTERFACE
    -fsanitize=${_korvel_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(korvel_flags INTERFACE -fsanitize=${_korvel_sanitizers})
endif()
