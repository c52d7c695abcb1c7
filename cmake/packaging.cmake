# The Debian packages: `cpack -G DEB` in a build directory makes one package
# per install component, split as Debian splits a library:
#   libvs-qad0     runtime  the filter libvs_qad.so.0 (section libs)
#   libvs-qad-dev  dev      headers, libvs_qad.so, the C++ host library, the
#                           CMake and pkg-config files, the guide and examples
#   qad            tool     the converter, its manual page and guide, the
#                           SQLite extension
#   python3-qad    python   the Python package (when it is built)
# each under /usr with usr/share/doc/PACKAGE/copyright and changelog.gz,
# library dependencies worked out by dpkg-shlibdeps. qadwrite stays out.
set(CPACK_PACKAGE_NAME qad)
set(CPACK_PACKAGE_VENDOR "The qad developers")
set(CPACK_PACKAGE_CONTACT "The qad developers <qad@users.noreply.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Descriptions: the first line is the summary; CPack indents the rest, and
# an empty line separates paragraphs. No summary common to all packages
# comes before them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(qad_formats "CSV, TSV, JSON, JSON Lines, SQLite databases, SQL statements
(SQLite, PostgreSQL, MySQL), Excel workbooks (xlsx), a self-contained web
page, Markdown and an aligned terminal table")
set(qad_filter_about "libvs_qad is a document filter for Q&A Database files: a host
framework loads it and reads the records through its C interface.")

set(CPACK_COMPONENTS_ALL runtime dev tool)
if(QAD_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)  # the version the package is for
endif()
set(qad_min_runtime "libvs-qad${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvs-qad${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Q&A Database document filter (run-time library)
${qad_filter_about}

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvs-qad-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvs-qad${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Q&A Database document filter (development files)
${qad_filter_about}

This package holds the C header <qad/vwqad.h>, the C++ host library qad::host
and its headers, the CMake package and pkg-config files, the host
integrator's guide and two example hosts.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qad)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${qad_min_runtime}")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "converter of Q&A Database files to today's formats
qad reads Q&A Database files through the libvs_qad filter and writes their
records as ${qad_formats}.

It also lists the databases below a directory, converts many at once, prints
their schema, examines damaged files and recovers what they still hold. Its
SQLite extension, /usr/lib/qad/libqad_sqlite.so, shows the databases as
tables, read in place.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qad)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy, python3-pandas, ${qad_min_runtime}")
# convert_many converts in-process: the qad tool is not needed by the package.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python reader of Q&A Database files
The qad module reads Q&A Database files through the libvs_qad filter into
Python values, NumPy arrays and pandas data frames, with a Dask reader for
large files and a converter of many files on a Dask cluster, writing the
formats the qad tool writes.")

# What Debian asks of every package: a copyright file and a changelog in its
# documentation directory. A run-time library also declares which package
# provides it from which version on (shlibs), and that ldconfig must run.
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(QAD_DEB_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(dir ${PROJECT_BINARY_DIR}/deb/${QAD_DEB_PACKAGE})
  # A native package (no Debian revision): its changelog is changelog.gz.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${dir}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${dir}/changelog)
  install(FILES ${PROJECT_BINARY_DIR}/deb/copyright ${dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QAD_DEB_PACKAGE}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/shlibs.in ${PROJECT_BINARY_DIR}/deb/control/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/triggers.in ${PROJECT_BINARY_DIR}/deb/control/triggers
               COPYONLY)
# The trigger runs ldconfig: the scripts CPack would write to call it
# themselves are replaced by ones that leave it to the trigger, and so need
# no shell in the root a package is installed into (dpkg --root).
foreach(script postinst postrm)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/cmake/ldconfig_by_trigger.in
       ${PROJECT_BINARY_DIR}/deb/control/${script})
  file(CHMOD ${PROJECT_BINARY_DIR}/deb/control/${script} PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
# CPack would have qad's scripts call ldconfig too, for the module below
# /usr/lib; it needs none.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/deb/tool ${PROJECT_BINARY_DIR}/deb/control)
foreach(script postinst postrm)
  file(COPY_FILE ${PROJECT_SOURCE_DIR}/cmake/no_ldconfig.in ${PROJECT_BINARY_DIR}/deb/tool/${script})
  file(CHMOD ${PROJECT_BINARY_DIR}/deb/tool/${script} PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/deb/tool/postinst;${PROJECT_BINARY_DIR}/deb/tool/postrm")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/deb/control/shlibs;${PROJECT_BINARY_DIR}/deb/control/triggers;${PROJECT_BINARY_DIR}/deb/control/postinst;${PROJECT_BINARY_DIR}/deb/control/postrm")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
