# muParser, as korvel::muparser. A native build takes Debian's package
# through pkg-config (host/CMakeLists.txt); a cross build has no such
# package for its target, so it compiles Debian's source package
# (scripts/fetch-muparser-source.sh unpacks it) into a static library here.
set(KORVEL_MUPARSER_SOURCE_DIR "" CACHE PATH
  "muParser's sources, compiled into the build instead of the pkg-config package (the default when cross compiling)")

if(CMAKE_CROSSCOMPILING OR KORVEL_MUPARSER_SOURCE_DIR)
  set(_mu ${KORVEL_MUPARSER_SOURCE_DIR})
  if(NOT _mu OR NOT EXISTS ${_mu}/include/muParser.h)
    message(FATAL_ERROR "muParser's sources not found in KORVEL_MUPARSER_SOURCE_DIR='${_mu}'. "
      "Unpack Debian's source package with scripts/fetch-muparser-source.sh DIR "
      "and configure with -DKORVEL_MUPARSER_SOURCE_DIR=DIR/source.")
  endif()
  # The parser's C++ classes; muParserDLL.cpp (the C interface) is not used.
  add_library(korvel_muparser STATIC
    ${_mu}/src/muParser.cpp
    ${_mu}/src/muParserBase.cpp
    ${_mu}/src/muParserBytecode.cpp
    ${_mu}/src/muParserCallback.cpp
    ${_mu}/src/muParserError.cpp
    ${_mu}/src/muParserInt.cpp
    ${_mu}/src/muParserTest.cpp
    ${_mu}/src/muParserTokenReader.cpp)
  add_library(korvel::muparser ALIAS korvel_muparser)
  # Its headers count as system headers, as the package's do under
  # /usr/include, so that the host's warnings stay its own.
  target_include_directories(korvel_muparser SYSTEM PUBLIC ${_mu}/include)
  # Without it the headers declare every class as imported from a DLL.
  target_compile_definitions(korvel_muparser PUBLIC MUPARSER_STATIC)
  # The project's floating-point flags; -w keeps muParser's own warnings from
  # failing a build that treats warnings as errors.
  target_link_libraries(korvel_muparser PRIVATE korvel::flags)
  target_compile_options(korvel_muparser PRIVATE -w)
  # Debian's build also enables OpenMP, which only the bulk evaluation uses;
  # the host evaluates one expression at a time.
  unset(_mu)
endif()
