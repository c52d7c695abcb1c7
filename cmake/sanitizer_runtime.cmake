# The AddressSanitizer runtime of the compiler in use, for programs that are
# not instrumented themselves (the Python interpreter, the sqlite3 shell) but
# load instrumented code: the runtime is preloaded into them.
function(qad_asan_runtime_path out_var)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime libclang_rt.asan-x86_64.so)
  else()
    set(runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out_var} ${path} PARENT_SCOPE)
endfunction()
