# The Debian package: `cpack -G DEB` in a build directory makes
# vantorel-lite_VERSION_ARCH.deb from every install rule of the project, the
# service's included.
set(CPACK_PACKAGE_NAME vantorel-lite)
set(CPACK_PACKAGE_VENDOR "Vantorel")
set(CPACK_PACKAGE_CONTACT
  "Vantorel_lite maintainers <maintainers@users.noreply.c-seed-54ccbf5f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "logs the visitors of a web site and finds out who they are")
set(CPACK_PACKAGE_DESCRIPTION
  "An HTTP listener in front of a web site's real server: every visit is logged,\n"
  "sent on with a redirect through a CGI script, and investigated in the\n"
  "background (whois, route trace, the CGI environment). A Qt window, or\n"
  "headless as the systemd service vantorel-lite.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip-comments.cmake)

# Absolute destinations (/etc) land inside the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${VANTOREL_PACKAGE_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${VANTOREL_PACKAGE_PREFIX})

# Every component, the service's too, in the one package.
set(CPACK_COMPONENTS_ALL Unspecified service)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME vantorel-lite)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the user and groups with adduser; the
# User-Agent headers are read with uap-core's regexes, data read at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, uap-core")
# The window needs Qt's platform plugins and its fonts, loaded at run time
# where dpkg-shlibdeps cannot see them; the headless service needs neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${debian}/postinst ${debian}/prerm ${debian}/postrm ${debian}/conffiles)
include(CPack)
