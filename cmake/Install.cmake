# Installation and packaging: `cmake --install BUILD --prefix DIR` puts the programs and their manual
# pages under DIR; `cpack` (in BUILD) makes Debian packages of the same files, their dependencies
# worked out by dpkg-shlibdeps from the programs' libraries: brightwater (the programs, their pages
# and the README), libymplay1 (the shared library) and libymplay-dev (everything to build against
# it), each with the copyright file and changelog Debian asks for (cmake/debian/; only in packages).
#
#   DIR/bin/brightwater                   the intro
#   DIR/bin/ymtool                        the command line (no SDL; see tools/CMakeLists.txt)
#   DIR/libexec/brightwater/ymtool-play   what `ymtool play` runs
#   DIR/share/man/man1/ymtool.1.gz, DIR/share/man/man6/brightwater.6.gz
#   DIR/share/doc/brightwater/README.md
#   DIR/lib/libymplay.so.1, libymplay.a    the player library (ymplay/), with
#   DIR/include/ymplay/{ymplay.h,Player.hpp}, DIR/lib/pkgconfig/ymplay.pc, DIR/lib/cmake/ymplay/,
#   DIR/share/man/man3/ymplay.3.gz
#   DIR/lib/gstreamer-1.0/libgstymdec.so   the GStreamer plugin (gst/), where it is built; cpack puts
#                                          it in a package of its own, gstreamer1.0-ym
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME brightwater)
install(TARGETS ymplay ymplay_static EXPORT ymplayTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libymplay1 NAMELINK_COMPONENT libymplay-dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libymplay-dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ymplay/include/ymplay/ymplay.h ${PROJECT_SOURCE_DIR}/ymplay/include/ymplay/Player.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ymplay COMPONENT libymplay-dev)
install(EXPORT ymplayTargets NAMESPACE ymplay:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay
        COMPONENT libymplay-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/ymplay/ymplayConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ymplay/ymplayConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ymplay/ymplayConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ymplay/ymplayConfig.cmake ${PROJECT_BINARY_DIR}/ymplay/ymplayConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ymplay COMPONENT libymplay-dev)
# pkg-config's file names the prefix given at install time (cmake --install --prefix). It is made in a
# folder of its own for each destination, so that installs of one build tree to different places at
# the same time (the tests do) do not write the same file.
install(CODE "set(CMAKE_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
              set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
              set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
              set(PROJECT_VERSION \"${PROJECT_VERSION}\")
              string(MD5 bw_destination \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
              set(bw_pc \"${PROJECT_BINARY_DIR}/ymplay/pkgconfig-\${bw_destination}/ymplay.pc\")
              configure_file(\"${PROJECT_SOURCE_DIR}/ymplay/ymplay.pc.in\" \"\${bw_pc}\" @ONLY)
              file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
                   TYPE FILE FILES \"\${bw_pc}\")"
        COMPONENT libymplay-dev)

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
  set(component brightwater)
  if(section STREQUAL "3")
    set(component libymplay-dev)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  if(BW_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
                       COMMAND ${BW_GZIP} -9nc ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
                       DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
                       COMMENT "Compressing the manual page ${page}")
    list(APPEND BW_MAN_OUTPUTS ${PROJECT_BINARY_DIR}/man/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
  else()
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
  endif()
endforeach()
# What Debian asks of each package beside its files: the copyright file and a changelog in
# share/doc/PACKAGE, and lintian's overrides. EXCLUDE_FROM_ALL: only the packages get them.
set(BW_DEB_PACKAGES brightwater libymplay1 libymplay-dev)
if(TARGET gstymdec)
  list(APPEND BW_DEB_PACKAGES gstreamer1.0-ym)  # the plugin's own package, with GStreamer's dependencies
endif()
foreach(BW_DEB_PACKAGE ${BW_DEB_PACKAGES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/${BW_DEB_PACKAGE}/changelog
                 @ONLY)
  set(changelog ${PROJECT_BINARY_DIR}/debian/${BW_DEB_PACKAGE}/changelog)
  if(BW_GZIP)
    add_custom_command(OUTPUT ${changelog}.gz COMMAND ${BW_GZIP} -9nc ${changelog} > ${changelog}.gz
                       DEPENDS ${changelog})
    list(APPEND BW_MAN_OUTPUTS ${changelog}.gz)
    set(changelog ${changelog}.gz)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BW_DEB_PACKAGE} COMPONENT ${BW_DEB_PACKAGE} EXCLUDE_FROM_ALL)
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/${BW_DEB_PACKAGE}.lintian-overrides)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/${BW_DEB_PACKAGE}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${BW_DEB_PACKAGE}
            COMPONENT ${BW_DEB_PACKAGE} EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(BW_MAN_OUTPUTS)
  add_custom_target(man_pages ALL DEPENDS ${BW_MAN_OUTPUTS})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${BW_DEB_PACKAGES})
set(CPACK_PACKAGE_NAME brightwater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Brightwater maintainers <maintainers@users.noreply.c-seed-2d16fba6.example>")
# Each package's summary is the first line of its description (no project-wide one, which CPack
# would put before every description).
# Description lines stay within 80 columns (lintian).
set(CPACK_DEBIAN_BRIGHTWATER_PACKAGE_NAME brightwater)
set(CPACK_DEBIAN_BRIGHTWATER_DESCRIPTION
    "Korvel's Brightwater intro #2 and ymtool, a YM chip-music player\n\
A demo intro (a picture, a 32x32-font scroller and YM2149 chip music) and\n\
ymtool, the command line of its music player: describes, renders (WAV, FLAC,\n\
raw PCM), plays, packs and unpacks YM2!, YM3!, YM3b, YM5! and YM6! songs,\n\
plain or in LHA archives.")
set(CPACK_DEBIAN_LIBYMPLAY1_PACKAGE_NAME libymplay1)
set(CPACK_DEBIAN_LIBYMPLAY1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBYMPLAY1_DESCRIPTION
    "YM chip-music player library\n\
libymplay plays YM2!, YM3!, YM3b, YM5! and YM6! songs for the YM2149 sound\n\
chip, plain or in LHA archives, into a caller's sample buffers (ymplay::Player\n\
and a C interface). This package holds the shared library.")
set(CPACK_DEBIAN_LIBYMPLAY1_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_LIBYMPLAY-DEV_PACKAGE_NAME libymplay-dev)
set(CPACK_DEBIAN_LIBYMPLAY-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBYMPLAY-DEV_PACKAGE_DEPENDS "libymplay1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBYMPLAY-DEV_DESCRIPTION
    "YM chip-music player library (development files)\n\
libymplay plays YM2!, YM3!, YM3b, YM5! and YM6! songs for the YM2149 sound\n\
chip, plain or in LHA archives, into a caller's sample buffers. This package\n\
holds the headers, the static library, the pkg-config and CMake files and\n\
ymplay(3).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
if(TARGET gstymdec)
  # So that ymtool's users do not get GStreamer with it. (Debian's GStreamer looks in
  # /usr/lib/<triplet>/gstreamer-1.0: configure such a package with -DBW_GST_PLUGIN_DIR.)
  set(CPACK_DEBIAN_GSTREAMER1.0-YM_PACKAGE_NAME gstreamer1.0-ym)
  set(CPACK_DEBIAN_GSTREAMER1.0-YM_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_GSTREAMER1.0-YM_DESCRIPTION
      "GStreamer plugin for YM chip-music songs\n\
It lets GStreamer's players (playbin, gst-play-1.0, the desktop's media\n\
players) play YM2!, YM3!, YM3b, YM5! and YM6! songs of the YM2149 sound chip,\n\
plain or in LHA archives, with exact seeking.")
endif()
include(CPack)
