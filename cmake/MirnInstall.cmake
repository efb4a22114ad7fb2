# What `cmake --install` puts in place: the program, its desktop entry and
# its icon in the hicolor theme. The entry and the icon are named after the
# application identifier, which is also the window's class and Wayland
# application id (src/app/shell/run_shell.cpp), so that the desktop finds
# the entry for the window. Its texts are the program's own, read from
# src/common/app_identity.h so that they are spelled in one place.
include(GNUInstallDirs)

function(mirn_identity_text out name)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/common/app_identity.h lines ENCODING UTF-8 REGEX "constexpr std::string_view ${name} = ")
  if(NOT lines MATCHES "${name} = \"([^\"]+)\"")
    message(FATAL_ERROR "src/common/app_identity.h has no text ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

mirn_identity_text(MIRN_APP_IDENTIFIER kAppIdentifier)
mirn_identity_text(MIRN_PRODUCT_TITLE kProductTitle)
mirn_identity_text(MIRN_PRODUCT_DESCRIPTION kProductDescription)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/common/app_identity.h)

set(MIRN_DESKTOP_ENTRY ${CMAKE_BINARY_DIR}/share/applications/${MIRN_APP_IDENTIFIER}.desktop)
configure_file(${PROJECT_SOURCE_DIR}/config/de.mirn.desktop.desktop.in ${MIRN_DESKTOP_ENTRY} @ONLY)

install(TARGETS mirn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${MIRN_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/config/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME ${MIRN_APP_IDENTIFIER}.png)
