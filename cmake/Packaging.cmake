# What `cmake --install` puts where, and the Debian package CPack makes of
# it (scripts/package). The installed program runs the installed demo
# bundle: <prefix>/bin/ruvado-app --bundle <prefix>/share/ruvado/bundle.

include(GNUInstallDirs)

set(RUVADO_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/ruvado")

# Installing must not build everything first: the package is made from the
# application already built (scripts/package builds just that target).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS ruvado-app RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The demo bundle, and the template that new applications start from with
# the page bridge script and the plugins' page modules it is made with.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/app/bundle/" DESTINATION "${RUVADO_INSTALL_DATADIR}/bundle")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/app/template/" DESTINATION "${RUVADO_INSTALL_DATADIR}/template")
install(FILES "${CMAKE_SOURCE_DIR}/app/bundle/www/ruvado.js" "${CMAKE_SOURCE_DIR}/app/bundle/www/zidediri.js"
  DESTINATION "${RUVADO_INSTALL_DATADIR}/template/www")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/app/bundle/www/plugins" DESTINATION "${RUVADO_INSTALL_DATADIR}/template/www")

# The desktop's view of the demo: launcher entry, icon and AppStream data.
# The launcher entry names the installed program and bundle by the prefix
# of the install being made (CPack's /usr, or `cmake --install --prefix`),
# not the one configured.
install(CODE "
  set(RUVADO_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ruvado-app\")
  set(RUVADO_INSTALLED_BUNDLE \"\${CMAKE_INSTALL_PREFIX}/${RUVADO_INSTALL_DATADIR}/bundle\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/package/org.ruvado.demo.desktop.in\"
    \"${CMAKE_BINARY_DIR}/package/org.ruvado.demo.desktop\" @ONLY)
")
configure_file("${CMAKE_SOURCE_DIR}/cmake/package/org.ruvado.demo.metainfo.xml.in"
  "${CMAKE_BINARY_DIR}/package/org.ruvado.demo.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/package/org.ruvado.demo.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/package/org.ruvado.demo.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_SOURCE_DIR}/cmake/package/org.ruvado.demo.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruvado)
set(CPACK_PACKAGE_VENDOR "Ruvado")
set(CPACK_PACKAGE_CONTACT "Ruvado developers <dev@ruvado.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runtime for web applications with native plugins, and its demo")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries the program links (WebKitGTK, GStreamer, ICU, ...), as
# dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)

# The installed program on the installed demo bundle, and a new application
# made by scripts/new-app (see scripts/tests).
if(RUVADO_BUILD_TESTS)
  add_test(NAME package.install_and_run
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/tests/package-test" "${CMAKE_BINARY_DIR}")
  set_tests_properties(package.install_and_run PROPERTIES LABELS package TIMEOUT 600
    ENVIRONMENT "TZ=UTC;WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1")
  add_test(NAME package.new_app
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/tests/new-app-test" "${CMAKE_BINARY_DIR}")
  set_tests_properties(package.new_app PROPERTIES LABELS package TIMEOUT 300
    ENVIRONMENT "TZ=UTC;WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1")
  # The loopback collector printing the engine's real upload.
  add_test(NAME package.collector COMMAND "${CMAKE_SOURCE_DIR}/scripts/tests/collector-test" "${CMAKE_BINARY_DIR}")
  set_tests_properties(package.collector PROPERTIES LABELS package TIMEOUT 300
    ENVIRONMENT "TZ=UTC;WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1")
  # docs/config-xml.md lists exactly the preferences the code reads.
  add_test(NAME package.docs COMMAND "${CMAKE_SOURCE_DIR}/scripts/tests/docs-test")
  set_tests_properties(package.docs PROPERTIES LABELS package TIMEOUT 60)
  # What the build options leave out of the default build.
  add_test(NAME package.build_options COMMAND "${CMAKE_SOURCE_DIR}/scripts/tests/build-options-test")
  set_tests_properties(package.build_options PROPERTIES LABELS package TIMEOUT 300)
endif()
