# Installation and packaging: `cmake --install BUILD --prefix DIR` puts the programs and their manual
# pages under DIR; `cpack` (in BUILD) makes a Debian package of the same files, its dependencies
# worked out by dpkg-shlibdeps from the programs' libraries.
#
#   DIR/bin/brightwater                   the intro
#   DIR/bin/ymtool                        the command line (no SDL; see tools/CMakeLists.txt)
#   DIR/libexec/brightwater/ymtool-play   what `ymtool play` runs
#   DIR/share/man/man1/ymtool.1.gz, DIR/share/man/man6/brightwater.6.gz
#   DIR/share/doc/brightwater/README.md
#   DIR/lib/libymplay.so.1, libymplay.a    the player library (ymplay/), with
#   DIR/include/ymplay/{ymplay.h,Player.hpp}, DIR/lib/pkgconfig/ymplay.pc, DIR/lib/cmake/ymplay/,
#   DIR/share/man/man3/ymplay.3.gz
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS ymplay ymplay_static EXPORT ymplayTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ymplay/include/ymplay/ymplay.h ${PROJECT_SOURCE_DIR}/ymplay/include/ymplay/Player.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ymplay)
install(EXPORT ymplayTargets NAMESPACE ymplay:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay)
configure_package_config_file(${PROJECT_SOURCE_DIR}/ymplay/ymplayConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ymplay/ymplayConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ymplay/ymplayConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ymplay/ymplayConfig.cmake ${PROJECT_BINARY_DIR}/ymplay/ymplayConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay)
# pkg-config's file names the prefix given at install time (cmake --install --prefix).
install(CODE "set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
              set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
              set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
              set(PROJECT_VERSION \"${PROJECT_VERSION}\")
              configure_file(\"${PROJECT_SOURCE_DIR}/ymplay/ymplay.pc.in\"
                             \"${PROJECT_BINARY_DIR}/ymplay/ymplay.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/ymplay/ymplay.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET brightwater)
  install(TARGETS brightwater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ymtool)
  install(TARGETS ymtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ymtool-play)
  # ymtool finds it at this place relative to its own folder (BW_PLAY_HELPER_DIR).
  install(TARGETS ymtool-play RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brightwater)
endif()

# The manual pages carry the project's version and are compressed, as Debian keeps them.
find_program(BW_GZIP gzip)
set(BW_MAN_PAGES ymplay.3)
if(TARGET ymtool)
  list(APPEND BW_MAN_PAGES ymtool.1)
endif()
if(TARGET brightwater)
  list(APPEND BW_MAN_PAGES brightwater.6)
endif()
set(BW_MAN_OUTPUTS)
set(VERSION ${PROJECT_VERSION})  # @VERSION@ in the pages
foreach(page ${BW_MAN_PAGES})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  if(BW_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
                       COMMAND ${BW_GZIP} -9nc ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
                       COMMENT "Compressing the manual page ${page}")
    list(APPEND BW_MAN_OUTPUTS ${PROJECT_BINARY_DIR}/man/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
if(BW_MAN_OUTPUTS)
  add_custom_target(man_pages ALL DEPENDS ${BW_MAN_OUTPUTS})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brightwater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Brightwater maintainers <maintainers@users.noreply.c-seed-2d16fba6.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvel's Brightwater intro #2 and ymtool, a YM chip-music player")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A demo intro (a picture, a 32x32-font scroller and YM2149 chip music) and ymtool, the\n\
command line of its music player: describes, renders (WAV, FLAC, raw PCM), plays, packs\n\
and unpacks YM2!, YM3!, YM3b, YM5! and YM6! songs, plain or in LHA archives.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
