# The Debian package: `cpack -G DEB` in a build directory makes
# qad_VERSION_ARCH.deb of what `cmake --install` installs, under /usr, with its
# library dependencies worked out by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME qad)
set(CPACK_PACKAGE_VENDOR "The qad developers")
set(CPACK_PACKAGE_CONTACT "The qad developers <qad@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libvs_qad.so.0, and the ldconfig trigger that comes with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The filter library libvs_qad.so, which a host framework loads through a C
interface to read Q&A Database files, its C header and C++ host library, and
qad, a converter that writes the records as CSV, TSV, JSON, SQLite, Markdown or
a terminal table.")
include(CPack)
