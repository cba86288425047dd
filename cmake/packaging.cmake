# Debian packages of the install, made with `cpack -G DEB` in a build tree:
#   libtandrel-grep1     the shared object (runtime)
#   libtandrel-grep-dev  header, .so link, pkg-config and CMake files (dev)
#   tandrel-grep         the command-line tool, its man page and completion (tool)
# Split as Debian splits libraries, so that a host program's package needs
# only the first. Depends come from dpkg-shlibdeps; the runtime package
# carries a shlibs file, so packages built against it depend on it. The
# paths are under /usr whatever prefix the build was configured with (the
# library directory is the build's: lib/<triplet> when configured with
# -DCMAKE_INSTALL_PREFIX=/usr on Debian, lib otherwise).
set(CPACK_PACKAGE_NAME tandrel-grep)
set(CPACK_PACKAGE_VENDOR "tandrel-grep developers")
set(CPACK_PACKAGE_CONTACT "tandrel-grep developers <tandrel-grep@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grep-style search, line edits and excerpts over project trees")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TDGREP_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/tandrel-grep")
# dpkg-shlibdeps of the tool finds the library in the build tree (one
# directory: CPack passes a list as one argument); the tool's dependency on
# it is the explicit one below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(TDGREP_DEB_RUNTIME libtandrel-grep${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TDGREP_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Each description follows the common summary line as the long text.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "libtandrel-grep gives host programs (editors, code assistants, build
tools) grep-style services over project trees through a plain C ABI.
This package holds the shared library.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is brought up to date by libc-bin's ldconfig trigger,
# not by scripts of our own (cmake/deb_ldconfig_trigger.cmake).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_ldconfig_trigger.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtandrel-grep-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# With the -dev packages of the .pc file's Requires.private, without which
# pkg-config refuses the file.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${TDGREP_DEB_RUNTIME} (= ${PROJECT_VERSION}), libre2-dev, libpcre2-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "The development files of libtandrel-grep: the C header, the link to
the shared library, and the pkg-config and CMake package files.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tandrel-grep)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# The library at this very version: the tool is built with it.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${TDGREP_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "tandrel-grep searches files and trees the way grep does, and edits and
reads line ranges keeping each file's encoding and line endings, through
libtandrel-grep; with its man page and bash completion.")

# Each package's copyright and changelog in /usr/share/doc/PACKAGE, as
# Debian asks of every package. No licence has been granted: all rights
# are reserved.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(TDGREP_GZIP gzip REQUIRED)
# -n: no name or time in the archive, so the same text gives the same bytes.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${TDGREP_GZIP} -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  VERBATIM)
add_custom_target(tandrel-grep-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set(TDGREP_DEB_DOCS runtime ${TDGREP_DEB_RUNTIME} dev libtandrel-grep-dev)
if(TDGREP_BUILD_TOOLS)
  list(APPEND TDGREP_DEB_DOCS tool tandrel-grep)
endif()
while(TDGREP_DEB_DOCS)
  list(POP_FRONT TDGREP_DEB_DOCS component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

include(CPack)
