# What `cmake --install` puts under the prefix: the filter with its SONAME,
# the host header in include/qad/, the host library qad::host with its
# headers in include/qad/host/, qad with a RUNPATH relative to itself, the
# manual page and the guides, a CMake package and pkg-config files. Nothing
# installed names the build tree. Each file belongs to a component, one per
# Debian package (cmake/packaging.cmake): runtime, dev, tool, python.
include(CMakePackageConfigHelpers)

set(QAD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qad)
set(QAD_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qad)

install(TARGETS vs_qad qad_headers qad_host EXPORT qadTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The headers as cmake/public_headers.cmake lays them out; the format's come
# along, since the host library's headers include them.
# CPack strips the programs and the shared libraries; the static library of
# a package loses its debug information too, which names the build tree.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                                \"\$ENV{DESTDIR}/usr/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:qad_host>\")
              endif()" COMPONENT dev)
install(FILES ${QAD_PUBLIC_TOP_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qad COMPONENT dev)
install(FILES ${QAD_PUBLIC_HOST_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qad/host
        COMPONENT dev)
if(QAD_BUILD_TOOLS)
  install(TARGETS qad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # In /usr the filter is on the system's library path: qad needs no RUNPATH.
  install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
                  file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}/usr/${CMAKE_INSTALL_BINDIR}/qad\")
                endif()" COMPONENT tool)
endif()

# The documentation keeps the source tree's layout, so that its links between
# files hold once installed.
install(FILES README.md DESTINATION ${QAD_DOC_DIR} COMPONENT tool)
install(FILES docs/qad.md docs/performance.md DESTINATION ${QAD_DOC_DIR}/docs COMPONENT tool)
install(FILES bench/results/latest.md DESTINATION ${QAD_DOC_DIR}/bench/results COMPONENT tool)
install(FILES docs/host.md DESTINATION ${QAD_DOC_DIR}/docs COMPONENT dev)
install(FILES examples/CMakeLists.txt examples/dump.c examples/dump.cpp
        DESTINATION ${QAD_DOC_DIR}/examples COMPONENT dev)
install(FILES docs/python.md DESTINATION ${QAD_DOC_DIR}/docs COMPONENT python)

# The CMake package: find_package(qad CONFIG) gives qad::vs_qad, qad::headers
# and qad::host, and qad::sqlite when the SQLite extension is installed. It answers a request for a version of its major number not
# newer than itself (0.1.0 answers 0.1 and 0.1.0, refuses 0.1.1 and 0.2), as
# the SONAME keeps its major number while the interface stays compatible.
install(EXPORT qadTargets NAMESPACE qad:: DESTINATION ${QAD_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/qadConfig.cmake.in ${PROJECT_BINARY_DIR}/qadConfig.cmake
                              INSTALL_DESTINATION ${QAD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qadConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qadConfig.cmake ${PROJECT_BINARY_DIR}/qadConfigVersion.cmake
        DESTINATION ${QAD_CMAKE_DIR} COMPONENT dev)

# pkg-config files, written at install time so that they name the prefix
# installed to (cmake --install --prefix, or the package's /usr).
foreach(pc vs_qad qad_host)
  set(QAD_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
  install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in\"
                               \"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc\" @ONLY)" COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()
if(PROJECT_IS_TOP_LEVEL)
  include(cmake/packaging.cmake)
endif()
