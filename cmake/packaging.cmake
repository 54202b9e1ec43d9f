# Installation as a desktop program and its Debian package. `cmake --install` puts the program,
# its desktop entry, icon, AppStream metadata and manual page under the prefix; `cpack -G DEB`
# from the build directory packages exactly that, with the library dependencies worked out by
# dpkg-shlibdeps. Packaging never rebuilds anything beyond what `cmake --build` made.
include(GNUInstallDirs)

set(LUMODESK_APP_ID app.lumodesk.Lumodesk)
set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)

# The changelog entry carries the release date in the form Debian tools read.
execute_process(COMMAND date -R -u -d "${LUMODESK_BUILD_DATE}"
                OUTPUT_VARIABLE LUMODESK_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${pkg_src}/${LUMODESK_APP_ID}.metainfo.xml.in
               ${pkg_out}/${LUMODESK_APP_ID}.metainfo.xml @ONLY)
configure_file(${pkg_src}/lumodesk.1.in ${pkg_out}/lumodesk.1 @ONLY)
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)

# Manual pages and changelogs are installed compressed; -n keeps the name and time out of the
# gzip header, so the same sources give the same bytes.
set(gz_files "")
foreach(name lumodesk.1 changelog)
  add_custom_command(
    OUTPUT ${pkg_out}/${name}.gz
    COMMAND sh -c "gzip -9n < '${pkg_out}/${name}' > '${pkg_out}/${name}.gz'"
    DEPENDS ${pkg_out}/${name}
    VERBATIM)
  list(APPEND gz_files ${pkg_out}/${name}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${gz_files})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS lumodesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg_src}/${LUMODESK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg_src}/${LUMODESK_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${pkg_out}/${LUMODESK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg_out}/lumodesk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_src}/copyright ${pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumodesk)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumodesk)
set(CPACK_PACKAGE_VENDOR "Lumodesk maintainers")
set(CPACK_PACKAGE_CONTACT "Lumodesk maintainers <maintainers@users.noreply.c-seed-0ba21ad3.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "recent downloads, notes, quick links and LAN file transfers")
# Lines stay below 80 columns in the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Lumodesk is a single-user desktop utility. One program serves a local"
       "web interface that lists the newest downloads grouped by age, category"
       "and source app, browses folders with previews and file operations,"
       "keeps short Markdown notes and shows quick links."
       ""
       "Wi-Fi Drop moves files between devices on the same network: devices"
       "find each other by UDP beacons and multicast DNS, and every incoming"
       "file is shown to the user with a PIN and stored only after acceptance."
       "Phones without the program use a web page.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumodesk.app")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not needed to run: mDNS needs the daemon, opening files xdg-open, the app window a browser,
# the hotspot NetworkManager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium | www-browser, network-manager")
set(CPACK_STRIP_FILES ON)
include(CPack)
