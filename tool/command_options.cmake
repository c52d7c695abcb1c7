# qad_command_options: the command line's conversion options, parsed by CLI11
# into the plain values of convert/options.h. The tool's, and the Python
# package's convert_many, which takes the settings of qad batch through the
# same parser.
if(NOT TARGET qad_command_options)
  find_package(CLI11 CONFIG REQUIRED)
  add_library(qad_command_options STATIC ${CMAKE_CURRENT_LIST_DIR}/command_options.cpp)
  target_include_directories(qad_command_options PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(qad_command_options PUBLIC qad::convert CLI11::CLI11)
endif()
