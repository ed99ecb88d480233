# The installed program under CMAKE_INSTALL_PREFIX: the executables in bin/,
# the resource folder in share/dunmar (found there from bin/dunmar), the icons
# in the hicolor theme and the desktop entry (packaging/ adds the manual pages
# and the package's copyright and changelog); `cpack -G DEB` packs the same
# layout.
include(GNUInstallDirs)
if(DUNMAR_GTK)
  install(TARGETS dunmar dunmar-alert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The web process extension, in the folder the program looks in beside bin/.
  install(TARGETS dunmar-bridge LIBRARY DESTINATION ${DUNMAR_WEB_EXTENSION_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/128x128.png
                ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png ${PROJECT_SOURCE_DIR}/icons/icon.icns
                ${PROJECT_SOURCE_DIR}/icons/icon.ico
          DESTINATION ${CMAKE_INSTALL_DATADIR}/dunmar/icons)
  foreach(icon 32x32:32x32 128x128:128x128 128x128@2x:256x256)
    string(REPLACE ":" ";" parts ${icon})
    list(GET parts 0 file)
    list(GET parts 1 size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME dunmar.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/io.dunmar.app.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

set(CPACK_PACKAGE_NAME dunmar)
set(CPACK_PACKAGE_VENDOR Dunmar)
set(CPACK_PACKAGE_CONTACT "Dunmar developers <dev@dunmar.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native desktop window for the hosted Dunmar web front end")
set(CPACK_PACKAGE_DESCRIPTION
    "Dunmar opens one GTK window whose WebKitGTK web view loads the hosted Dunmar\n\
front end. The page calls the program through a command bridge, and\n\
permission tables compiled into the program decide every call: it reads and\n\
writes files in the folders it is allowed, asks the user to pick files,\n\
opens links and sign-in pages in the default browser, keeps secrets in\n\
password-protected files, and keeps a worker status record fresh.")
# Links and sign-in pages open through xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
