# The installed layout, the CMake package, the pkg-config file and the
# packages cpack makes from them.
#
#   include/korvel/        ac_functions.h, host_interface.h
#   lib/                   libac_functions.a, cmake/korvel/, pkgconfig/korvel.pc
#   lib/korvel/            the model module (on Windows beside tolvan.exe in bin/)
#   bin/                   tolvan
#   share/korvel/examples  the netlists
#   share/doc/korvel       README, LICENSE, CHANGELOG, docs/
include(CMakePackageConfigHelpers)

set(KORVEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/korvel)
set(KORVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvel)
set(KORVEL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvel)
if(WIN32)
  # tolvan.exe looks for KORVEL.dll beside itself.
  set(KORVEL_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KORVEL_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/korvel)
endif()

# In the tree the contract header names the runtime by its path from the
# source root; installed, both headers sit in one folder, so the copy names
# it relative to itself.
set(_contract ${PROJECT_SOURCE_DIR}/model/host_interface.h)
set(_contract_copy ${PROJECT_BINARY_DIR}/include/korvel/host_interface.h)
file(READ ${_contract} _contract_text)
set(_runtime_include "#include \"runtime/ac_functions.h\"")
string(FIND "${_contract_text}" "${_runtime_include}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "model/host_interface.h no longer has the line '${_runtime_include}' "
    "that cmake/install.cmake rewrites for the installed copy")
endif()
string(REPLACE "${_runtime_include}" "#include \"ac_functions.h\"" _contract_text
  "${_contract_text}")
file(CONFIGURE OUTPUT ${_contract_copy} CONTENT "${_contract_text}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_contract})
unset(_contract_text)

install(FILES ${PROJECT_SOURCE_DIR}/runtime/ac_functions.h ${_contract_copy}
  DESTINATION ${KORVEL_INSTALL_INCLUDEDIR} COMPONENT development)

# The runtime, as korvel::ac_functions (its interface: runtime/CMakeLists.txt).
install(TARGETS ac_functions EXPORT korvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT korvelTargets NAMESPACE korvel::
  DESTINATION ${KORVEL_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvelConfig.cmake
  INSTALL_DESTINATION ${KORVEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvelConfig.cmake
  ${PROJECT_BINARY_DIR}/korvelConfigVersion.cmake
  DESTINATION ${KORVEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so the prefix
# given to cmake --install (or the package's) needs no reconfiguring.
file(RELATIVE_PATH _pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/korvel.pc.in
  ${PROJECT_BINARY_DIR}/korvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The module and the host.
install(TARGETS KORVEL
  LIBRARY DESTINATION ${KORVEL_INSTALL_MODULEDIR} COMPONENT applications
  RUNTIME DESTINATION ${KORVEL_INSTALL_MODULEDIR} COMPONENT applications)
# The module's descriptor stands beside it, where the host looks for it.
install(FILES ${KORVEL_DESCRIPTOR} DESTINATION ${KORVEL_INSTALL_MODULEDIR} COMPONENT applications)
if(TARGET tolvan)
  install(TARGETS tolvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT applications)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/korvel/examples COMPONENT applications)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${KORVEL_INSTALL_DOCDIR} COMPONENT applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
  DESTINATION ${KORVEL_INSTALL_DOCDIR} COMPONENT applications)

# ---- Packages -----------------------------------------------------------------
# cpack -G DEB: one package korvel with everything above, installed under /usr.
# cpack -G ZIP in a Windows build: tolvan.exe, KORVEL.dll, the examples and
# the documents (the runtime library is linked statically, so no other DLL).
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VENDOR "the KORVEL developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Loadable behavioural model library, its complex runtime and the reference host tolvan")
set(CPACK_PACKAGE_CONTACT "the KORVEL developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(KORVEL_PACKAGE_MAINTAINER "the KORVEL developers <korvel@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(KORVEL_NGSPICE_RECOMMENDS)
  # The package holds the ngspice code model (lib/korvel/ngspice/korvel.cm).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${KORVEL_NGSPICE_RECOMMENDS}")
endif()
find_program(KORVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVEL_DPKG_SHLIBDEPS)
  # Depends from the shared libraries that tolvan and the module link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libklu1, libamd2, libcolamd2, libbtf1, libsuitesparseconfig5, libstdc++6, libgcc-s1, libc6")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The programs only: the runtime's headers and archive are for Linux builds.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};applications;/")
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
include(CPack)
