# Man pages, the example application, and Debian packages made with CPack:
#   cardcore-dev        the static library, header, CMake package, pkg-config file,
#                       library man page and the example application
#   cardcore-tools      the console tools, the recording service (with its systemd unit
#                       and example settings) and their man pages
#   cardcore-simulator  the simulated bridge libraries, example scenarios, scenario man page
# `cpack -G DEB` in a build folder makes them (scripts/package_check.sh installs
# them into a temporary root and runs linevolt on the simulator from there).
install(FILES man/cidcapture.1 man/linevolt.1 man/recordinfo.1 man/recordconvert.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES man/cardrecord.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
install(FILES man/cardcore.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
install(FILES man/cardcore-scenario.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT simulator)
install(DIRECTORY examples/app/ DESTINATION ${CMAKE_INSTALL_DATADIR}/cardcore/example-app COMPONENT dev)

set(CPACK_PACKAGE_NAME cardcore)
set(CPACK_PACKAGE_VENDOR "cardcore")
set(CPACK_PACKAGE_CONTACT "cardcore maintainers <cardcore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver core and tools for the TX4400 telephone-line recorder card")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev tools simulator)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME cardcore-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cardcore-tools)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME cardcore-simulator)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libgsm1-dev, libasound2-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_DESCRIPTION "cardcore static library, header, CMake package and example application")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "cardcore console tools (cidcapture, linevolt, recordinfo, recordconvert, cardrecord)")
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION "simulated cardcore bridge libraries and example scenarios")
include(CPack)
