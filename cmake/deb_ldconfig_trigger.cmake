# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack writes a postinst and a postrm that call ldconfig into each package
# with a library in the loader's directories, and has no switch to leave
# them out. The runtime package activates libc-bin's ldconfig trigger
# instead (packaging/debian/triggers), as Debian's own library packages do,
# so the package is made again from its own contents without those two
# scripts. Any other script, or one that does more than CPack's, is kept.
find_program(TDGREP_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${TDGREP_DPKG_DEB} -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS "${tree}/DEBIAN/triggers")
    file(REMOVE_RECURSE "${tree}")
    continue()
  endif()
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # CPack's script: a shell, set -e, one test of $1, ldconfig.
      string(REGEX REPLACE "[ \t\r\n]+" " " flat "${text}")
      if(flat MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"[a-z]+\" \\]; then ldconfig fi ?$")
        file(REMOVE "${path}")
      endif()
    endif()
  endforeach()
  execute_process(COMMAND ${TDGREP_DPKG_DEB} --root-owner-group -Zgzip -b "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
