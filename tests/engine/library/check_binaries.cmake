# Checks what the loader sees: LIBRARY exports exactly the names in EXPORTS
# (sorted, comma-separated) under the soname libkvx.so.1; PROGRAM (when given) needs
# libkvx.so.1 and looks for it in its own folder.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
string(REPLACE "," ";" expected "${EXPORTS}")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "libkvx.so exports [${names}], expected [${expected}]")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libkvx\\.so\\.1\\]")
  message(FATAL_ERROR "libkvx.so's soname is not libkvx.so.1:\n${dynamic}")
endif()

if(PROGRAM)
  execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
  endif()
  if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libkvx\\.so\\.1\\]")
    message(FATAL_ERROR "Quellton does not need libkvx.so.1:\n${dynamic}")
  endif()
  # In the build tree the path is padded with colons, room for the installed one.
  if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN:*\\]")
    message(FATAL_ERROR "Quellton does not look beside itself for libkvx.so:\n${dynamic}")
  endif()
endif()
