# The headers as a program outside this tree includes them, under one
# include directory: <qad/vwqad.h> and the format's headers in qad/, the host
# library's in qad/host/ (<qad/host/document.h>). A host header reaches the
# ones in qad/ by a path relative to itself, so that no other directory needs
# to be on the include path. Made in the build tree at configure time, and
# again whenever a header changes; installed as they are.
set(QAD_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(GLOB qad_format_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/format/*.h)
file(GLOB qad_host_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.h)

set(QAD_PUBLIC_TOP_HEADERS)
set(qad_top_names)
foreach(header ${PROJECT_SOURCE_DIR}/common/unix/vwqad.h ${qad_format_headers})
  get_filename_component(name ${header} NAME)
  configure_file(${header} ${QAD_PUBLIC_INCLUDE_DIR}/qad/${name} COPYONLY)
  list(APPEND QAD_PUBLIC_TOP_HEADERS ${QAD_PUBLIC_INCLUDE_DIR}/qad/${name})
  list(APPEND qad_top_names ${name})
endforeach()

set(QAD_PUBLIC_HOST_HEADERS)
foreach(header ${qad_host_headers})
  get_filename_component(name ${header} NAME)
  file(READ ${header} text)
  foreach(top ${qad_top_names})
    string(REPLACE "#include \"${top}\"" "#include \"../${top}\"" text "${text}")
  endforeach()
  # Written through a copy so that an unchanged header keeps its time stamp.
  file(WRITE ${PROJECT_BINARY_DIR}/public_headers.tmp "${text}")
  configure_file(${PROJECT_BINARY_DIR}/public_headers.tmp ${QAD_PUBLIC_INCLUDE_DIR}/qad/host/${name}
                 COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  list(APPEND QAD_PUBLIC_HOST_HEADERS ${QAD_PUBLIC_INCLUDE_DIR}/qad/host/${name})
endforeach()
file(REMOVE ${PROJECT_BINARY_DIR}/public_headers.tmp)
