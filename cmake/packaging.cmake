# Installation and packages. `cmake --install` gives prefix/bin, prefix/dat (the catalogues)
# and, on Linux, prefix/share/man/man1. `cpack` makes, on Linux, a .deb that installs to
# /opt/volc with links in /usr/bin (volc-dump for dump), and a .tar.gz of the same tree; for
# Windows a .zip.
if(NOT WIN32)
  add_subdirectory(${CMAKE_SOURCE_DIR}/man ${CMAKE_BINARY_DIR}/man)
endif()

set(CPACK_PACKAGE_NAME volc)
set(CPACK_PACKAGE_VENDOR "ZELTRIX Software")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Object file, ROM image, preprocessor and listing utilities of the VOLC C cross-compiler toolchain")
set(CPACK_PACKAGE_CONTACT "VOLC maintainers <volc@localhost>")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  # The .deb keeps the tree of an installation under /opt/volc, so the programs find dat/
  # beside their bin/ directory; the links in /usr/bin put them on PATH (the programs resolve
  # the link to their own path). A program whose name a Debian package already uses for a
  # command of its own (dump, a file system backup program) gets no link under that name, so
  # both packages install side by side and each keeps its command: its link is volc-<name>.
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/volc)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  set(VOLC_PACKAGE_PROGRAMS romform defrin romweave arcat dump symtrim tabulex linum)
  set(VOLC_PACKAGE_PREFIXED dump)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/package-links.cmake.in ${CMAKE_BINARY_DIR}/package-links.cmake @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package-links.cmake)
  # The .tar.gz unpacks to volc-<version>-Linux/{bin,dat,share}, not to a copy of /opt/volc.
  file(WRITE ${CMAKE_BINARY_DIR}/package-generators.cmake
    "if(CPACK_GENERATOR STREQUAL \"TGZ\")\n  unset(CPACK_PACKAGING_INSTALL_PREFIX)\nendif()\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package-generators.cmake)
endif()
include(CPack)
