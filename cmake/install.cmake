# Installed layout (GNUInstallDirs; the package uses the prefix /usr) and the Debian package
# (cpack -G DEB in a build with -DCMAKE_INSTALL_PREFIX=/usr, made by scripts/package.sh).
# The user zun and its key and journal folders are the package's work (packaging/debian/postinst);
# an install without the package registers a service with its INSTALL switch instead.
include(GNUInstallDirs)

set(ZUN_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(ZUN_CONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zun-exchange)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(default_unit_dir /lib/systemd/system)
else()
  set(default_unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(ZUN_SYSTEMD_UNIT_DIR ${default_unit_dir} CACHE PATH "Folder of the installed systemd units")
set(doc_dir ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/zun-exchange)

install(TARGETS exportsvc importsvc zunctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(unit srvExportSvc srvImportSvc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/${unit}.service.in
                 ${PROJECT_BINARY_DIR}/packaging/${unit}.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${unit}.service DESTINATION ${ZUN_SYSTEMD_UNIT_DIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/Connection.ini.example DESTINATION ${ZUN_CONFDIR})
# Old journal files are aged out by systemd-tmpfiles (the file says how a site changes the age).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles/zun-exchange.conf
        DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/zun-exchange-alerts.yml DESTINATION ${doc_dir}/examples)

# Manual pages made from each program's own --help when the program is built, so a page
# cannot say what the program does not.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(manpages)
foreach(entry "exportsvc|export of the OC database's changed data to the web portal"
              "importsvc|import of the web portal's request packages into the OC database"
              "zunctl|operator tool of the OC and web portal data exchange")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 summary)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${program}.1.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/man/manpage.py
                             $<TARGET_FILE:${program}> ${program} "${summary}" ${PROJECT_VERSION}
                             ${PROJECT_BINARY_DIR}/man/${program}.1.gz
                     DEPENDS ${program} ${PROJECT_SOURCE_DIR}/packaging/man/manpage.py
                     COMMENT "Manual page of ${program} from its --help" VERBATIM)
  list(APPEND manpages ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
endforeach()
add_custom_target(zun_manpages ALL DEPENDS ${manpages})
install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants its changelog compressed without a time stamp, so equal sources give equal bytes;
# a package without a Debian revision (native) names it changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "Cannot compress packaging/debian/changelog")
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
              ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zun-exchange)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZUN exchange maintainers <maintainers@users.noreply.c-seed-287e1106.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data exchange services between a processing centre and its web portal")
set(CPACK_PACKAGE_DESCRIPTION "exportsvc builds packages of the processing centre's changed data
(XML, zipped, optionally encrypted) and delivers them into a shared folder or
by mail; importsvc applies the portal's request packages from a shared folder
or a POP3 mailbox to the database; zunctl is the operator tool for
credentials, keys, exchange parameters and package inspection.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
