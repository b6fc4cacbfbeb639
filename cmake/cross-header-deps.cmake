# Header-only dependencies of the host in a cross build: Eigen, CLI11 and
# nlohmann-json
# come from the build machine's Debian packages. Only their own folders go
# on the include path; /usr/include as a whole holds the build machine's C
# library headers, which would replace the target's.
if(CMAKE_CROSSCOMPILING)
  if(NOT Eigen3_DIR AND EXISTS /usr/share/eigen3/cmake/Eigen3Config.cmake)
    set(Eigen3_DIR /usr/share/eigen3/cmake CACHE PATH "Eigen's CMake package")
  endif()
  # Debian's CLI11 package names /usr/include, so find_package(CLI11) gets a
  # package of our own instead: CLI/ linked into a folder of its own.
  set(_cli11_package ${CMAKE_BINARY_DIR}/cross-cmake/CLI11)
  if((NOT CLI11_DIR OR CLI11_DIR STREQUAL _cli11_package) AND EXISTS /usr/include/CLI/CLI.hpp)
    set(_cli11_include ${CMAKE_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${_cli11_include})
    if(NOT EXISTS ${_cli11_include}/CLI)
      file(CREATE_LINK /usr/include/CLI ${_cli11_include}/CLI SYMBOLIC)
    endif()
    file(CONFIGURE OUTPUT ${_cli11_package}/CLI11Config.cmake CONTENT [[
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "@_cli11_include@")
endif()
]] @ONLY)
    set(CLI11_DIR ${_cli11_package} CACHE PATH "CLI11's CMake package")
  endif()
  # nlohmann-json likewise: nlohmann/ in the same folder of its own.
  set(_json_package ${CMAKE_BINARY_DIR}/cross-cmake/nlohmann_json)
  if((NOT nlohmann_json_DIR OR nlohmann_json_DIR STREQUAL _json_package)
     AND EXISTS /usr/include/nlohmann/json.hpp)
    set(_json_include ${CMAKE_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${_json_include})
    if(NOT EXISTS ${_json_include}/nlohmann)
      file(CREATE_LINK /usr/include/nlohmann ${_json_include}/nlohmann SYMBOLIC)
    endif()
    file(CONFIGURE OUTPUT ${_json_package}/nlohmann_jsonConfig.cmake CONTENT [[
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "@_json_include@")
endif()
]] @ONLY)
    file(CONFIGURE OUTPUT ${_json_package}/nlohmann_jsonConfigVersion.cmake CONTENT [[
set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
]])
    set(nlohmann_json_DIR ${_json_package} CACHE PATH "nlohmann-json's CMake package")
  endif()
endif()
