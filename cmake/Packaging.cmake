# The program as a Debian package (scripts/package.sh): what it is called,
# where its home is, who packs it, and CPack's DEB generator. The version is
# the project's, and nothing else says it.

# The day the version was released; move it with the version.
set(RS485_RELEASE_DATE "2026-12-22")
# The AppStream component: a reverse domain name under the project's home.
set(RS485_APP_ID "io.github.rs485_monitor.rs485_monitor")
set(RS485_HOMEPAGE "https://github.com/rs485-monitor/rs485-monitor" CACHE STRING "The project's home page")
set(RS485_PACKAGE_MAINTAINER "rs485-monitor developers <rs485-monitor@users.noreply.github.com>"
    CACHE STRING "The package's maintainer, as Debian writes it: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rs485-monitor)
set(CPACK_PACKAGE_VENDOR "The rs485-monitor developers")
set(CPACK_PACKAGE_CONTACT "${RS485_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for devices on an RS-485 bus")
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_PROGRAM "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/StripNotes.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# rs485-monitor_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RS485_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${RS485_HOMEPAGE}")
# The dependencies come from the libraries the binaries link (dpkg-shlibdeps),
# never from a list kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for one python3 (its file is named for that
# version) and links no libpython, so the interpreter is named here, as
# Debian's own Python packages name it; dpkg-shlibdeps adds the libraries.
if(RS485_PYTHON_VERSION)
  string(REPLACE "." ";" rs485_python_parts ${RS485_PYTHON_VERSION})
  list(GET rs485_python_parts 0 rs485_python_major)
  list(GET rs485_python_parts 1 rs485_python_minor)
  math(EXPR rs485_python_next "${rs485_python_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${RS485_PYTHON_VERSION}~), python3 (<< ${rs485_python_major}.${rs485_python_next})")
endif()
# Qt's own dialogs and menus in Russian, as the window speaks; without it they
# are English and the program works the same. (The program's English
# translation is built into the window's module.)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
# CPack puts the summary first and indents the text as Debian's control file has it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pick a USB-to-serial adapter (FTDI FT232R), fill in one request frame
(destination, source, transaction, command, a 16-bit extension and the
data bytes in hex) and press Send: the program puts a break and the frame
on the line at 250,000 baud 8N2, listens for 20 ms, and shows the frame and
the device's reply as hex lines.

It works with real adapters under the kernel's serial driver, with the
adapter vendor's D2XX library where that is installed, and on a built-in
simulated bus. A workbench window decodes and judges every exchange, runs
frame lists and bus scans, and plots the latency; the subcommands send,
run, scan and list do the same without a window, for scripts and CI.
rs485-bus-sim puts simulated devices behind a pseudo-terminal.")

include(CPack)
