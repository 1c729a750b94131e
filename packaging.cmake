# Installing the program as a desktop program, and its Debian package.
include(GNUInstallDirs)

# Two packages: "window" (the desktop program, its entry, icon, metainfo and
# manual page) and "tools" (the command-line programs and their manual
# pages), which link Qt Core alone and need no display, no platform plugin
# and no font: a CI container or a headless server takes the tools only.
#
# The programs link the system's Qt: the installed files need no run path.
set_target_properties(obrantis obrantis-send obrantis-listen obrantis-inspect obrantis-validate
                      obrantis-edit PROPERTIES INSTALL_RPATH "")
install(TARGETS obrantis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(TARGETS obrantis-send obrantis-listen obrantis-inspect obrantis-validate obrantis-edit
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
# The manual pages, compressed as Debian keeps them: the window's and the
# command-line programs'.
set(manuals)
foreach(page obrantis obrantis-send obrantis-listen obrantis-inspect obrantis-validate
             obrantis-edit)
    set(manual ${CMAKE_BINARY_DIR}/${page}.1.gz)
    add_custom_command(
        OUTPUT ${manual}
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/${page}.1 > ${manual}
        DEPENDS ${PROJECT_SOURCE_DIR}/resources/${page}.1
        COMMENT "Compressing the manual page of ${page}")
    list(APPEND manuals ${manual})
endforeach()
add_custom_target(obrantis_manual ALL DEPENDS ${manuals})
list(POP_FRONT manuals window_manual)
install(FILES ${window_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
# Each package's copyright file: the tools' names the source of the table
# of field names built into obrantis-inspect and of the standard's
# definitions built into obrantis-validate, and its licence.
install(FILES resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/obrantis COMPONENT window)
install(FILES resources/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/obrantis-tools
        COMPONENT tools)
install(FILES resources/${OBRANTIS_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
configure_file(resources/${OBRANTIS_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${OBRANTIS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${OBRANTIS_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
# The icon is the logo on a square.
foreach(size 48 128)
    install(FILES resources/obrantis-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${OBRANTIS_APP_ID}.png COMPONENT window)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME obrantis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${OBRANTIS_COMPANY_NAME})
set(CPACK_PACKAGE_CONTACT "${OBRANTIS_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test client for HL7 v2 interfaces")
set(CPACK_PACKAGE_DESCRIPTION
    "Sends an HL7 v2 message over TCP, raw or in an MLLP frame, and shows every byte that comes back; with obrantis-send, the same from the command line and under load; with obrantis-listen, the receiving side, which answers, keeps every message, and misbehaves on purpose; with obrantis-inspect and obrantis-validate, what messages say and whether they are right; with obrantis-edit, messages changed to order.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${OBRANTIS_WEB_SITE})
# One package a component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window tools)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME obrantis)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME obrantis-tools)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "Test client for HL7 v2 interfaces\n Sends an HL7 v2 message over TCP, raw or in an MLLP frame, and shows every byte that comes back.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Command-line HL7 v2 test tools: sender, listener, inspector, validator and editor\n obrantis-send sends HL7 v2 messages over MLLP from files, under load and over TLS, and checks the acknowledgements; obrantis-listen is the receiving side, which answers, keeps every message, and misbehaves on purpose; obrantis-inspect shows, queries and compares messages; obrantis-validate checks them against the standard's structures, data types and tables and a site's own profiles; obrantis-edit sets, clears and maps fields and deletes segments, keeping every other byte. No display needed.")
# The libraries come from each program's own links; the window's platform
# plugins and the fonts it draws with (the control pictures among them) are
# not linked, and the tools need neither.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-liberation2, fonts-dejavu-core, fonts-freefont-ttf")
# The web address in the About window opens through xdg-open; the tools'
# --tls trusts the system's authorities.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "ca-certificates")
include(CPack)
