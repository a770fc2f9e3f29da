# Checks what the Windows loader sees: LIBRARY (kvx.dll) exports exactly the
# names in EXPORTS (sorted, comma-separated), undecorated; LIBRARY and PROGRAM
# (kvx_console.exe) import only DLLs that every Windows has, so the compiler's
# run-time libraries are inside them; and neither holds an aligned move of a
# 32- or 64-byte vector, which faults when GCC spills such a vector to a
# stack that Windows aligns to 16 bytes only.
set(system_dlls KERNEL32.dll msvcrt.dll SHELL32.dll USER32.dll ADVAPI32.dll
    api-ms-win-crt-runtime-l1-1-0.dll)

function(read_headers file out)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

function(check_imports file headers)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    list(FIND system_dlls "${dll}" known)
    if(known EQUAL -1)
      message(FATAL_ERROR "${file} needs ${dll}, which Windows does not bring")
    endif()
  endforeach()
endfunction()

read_headers(${LIBRARY} library)
# The name table: lines "\t[   0] name" after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)"
       table "${library}")
# Brackets would confuse CMake's lists: the ordinals go before the split.
string(REGEX REPLACE "\\[ *[0-9]+\\]" "" table "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[^ \t\n]+" names "${table}")
list(SORT names)
string(REPLACE "," ";" expected "${EXPORTS}")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "kvx.dll exports [${names}], expected [${expected}]")
endif()
check_imports(${LIBRARY} "${library}")

read_headers(${PROGRAM} program)
check_imports(${PROGRAM} "${program}")

foreach(file IN ITEMS ${LIBRARY} ${PROGRAM})
  execute_process(COMMAND ${OBJDUMP} -d ${file} OUTPUT_VARIABLE code RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objdump -d failed on ${file}")
  endif()
  string(REGEX MATCH "vmov(aps|apd|dqa|dqa32|dqa64)[ \t][^\n]*%[yz]mm[^\n]*" aligned "${code}")
  if(aligned)
    message(FATAL_ERROR "${file} holds an aligned wide vector move: ${aligned}")
  endif()
endforeach()
