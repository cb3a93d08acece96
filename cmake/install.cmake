# cmake --install and the Debian package (cpack -G DEB):
#   bin/                                   orvantis_gauge, orvantis_gauge_gis
#   share/man/man1/                        orvantis_gauge.1 (options from --help), orvantis_gauge_gis.1
#   share/bash-completion/completions/     completion of both programs
#   share/orvantis_gauge/qgis/             the QGIS plugin orvantis_gauge_processing
#   the Python module, where python/ installs it, when it is built.
include(GNUInstallDirs)

install(TARGETS orvantis_gauge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orvantis_gauge_gis)
    install(TARGETS orvantis_gauge_gis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The man page, its options written from the program's --help once it is
# built (a cross-build, whose program does not run here, goes without).
if(NOT CMAKE_CROSSCOMPILING)
    set(orvantis_man_page ${CMAKE_BINARY_DIR}/orvantis_gauge.1)
    add_custom_command(
        OUTPUT ${orvantis_man_page}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:orvantis_gauge>
                -DTEMPLATE=${PROJECT_SOURCE_DIR}/dist/orvantis_gauge.1.in -DOUTPUT=${orvantis_man_page}
                -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        DEPENDS orvantis_gauge ${PROJECT_SOURCE_DIR}/dist/orvantis_gauge.1.in ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        COMMENT "Writing the man page from orvantis_gauge --help")
    add_custom_target(orvantis_man_page ALL DEPENDS ${orvantis_man_page})
    file(WRITE ${CMAKE_BINARY_DIR}/orvantis_gauge_gis.1 ".so man1/orvantis_gauge.1\n")
    install(FILES ${orvantis_man_page} ${CMAKE_BINARY_DIR}/orvantis_gauge_gis.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(orvantis_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES dist/orvantis_gauge.bash-completion DESTINATION ${orvantis_completions} RENAME orvantis_gauge)
if(TARGET orvantis_gauge_gis)
    install(FILES dist/orvantis_gauge.bash-completion DESTINATION ${orvantis_completions} RENAME orvantis_gauge_gis)
endif()

install(DIRECTORY qgis/orvantis_gauge_processing DESTINATION ${CMAKE_INSTALL_DATADIR}/orvantis_gauge/qgis
        PATTERN __pycache__ EXCLUDE)

# The Debian package. dpkg-shlibdeps gives the libraries the programs are
# linked with (GDAL's runtime library, not its -dev package); the Python
# module needs the interpreter and numpy, the plugin QGIS.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvantis-gauge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "orvantis_gauge developers <orvantis-gauge@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "surface of terrain: planimetric and three-dimensional surfaces and roughness of areas of a DEM")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "From a Digital Elevation Model and a mask, orvantis_gauge reports the planimetric surface of the area\n"
    " by three estimators, its three-dimensional surface and a roughness index, for one area or every zone\n"
    " of a raster or polygon layer, reading GIS formats through GDAL. With a QGIS Processing plugin.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ORVANTIS_WITH_PYTHON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qgis, python3-qgis, gdal-bin")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
