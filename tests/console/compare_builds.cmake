# Holds the Windows build's conversions to the Linux build's: dithered
# 16-bit and 24-bit conversions through both builds' kvx_seeded_convert with
# the same seeds must be equal byte for byte; a 64-bit float conversion
# through both consoles must agree to 1e-12 of full scale, since the two C
# libraries' sine and cosine may differ in the last bit of a filter
# coefficient. Each once with the fast kernels, once with the reference
# routines. Arguments: LINUX_BUILD (the Linux build folder), WINDOWS_BIN_DIR
# (the .exe files), WINE (the emulator), WORK (a scratch folder).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}${errors}")
  endif()
endfunction()

function(expect_same a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${a} ${WORK}/${b}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${a} and ${b} differ")
  endif()
  file(SIZE ${WORK}/${a} bytes)
  message(STATUS "${a} = ${b} (${bytes} bytes)")
endfunction()

run(${LINUX_BUILD}/tools/kvx_demowav in.wav 44100 3 music)

foreach(force 0 1)
  set(ENV{KVX_FORCE_REFERENCE} ${force})
  run(${LINUX_BUILD}/console/kvx_console in.wav linux-f64-${force}.wav 48000 48000 64 2)
  run(${WINE} ${WINDOWS_BIN_DIR}/kvx_console.exe in.wav windows-f64-${force}.wav 48000 48000 64 2)
  execute_process(COMMAND ${WINE} ${WINDOWS_BIN_DIR}/kvx_compare_float_wav.exe
                          linux-f64-${force}.wav windows-f64-${force}.wav 1e-12
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE differ OUTPUT_VARIABLE report)
  message(STATUS "64-bit float output: ${report}")
  if(differ)
    message(FATAL_ERROR "linux-f64-${force}.wav and windows-f64-${force}.wav differ: ${report}")
  endif()
  foreach(bits 16 24)
    run(${LINUX_BUILD}/tests/console/kvx_seeded_convert in.wav linux-${bits}-${force}.wav 96000 96000 ${bits} 3
        1802 9373)
    run(${WINE} ${WINDOWS_BIN_DIR}/kvx_seeded_convert.exe in.wav windows-${bits}-${force}.wav
        96000 96000 ${bits} 3 1802 9373)
    expect_same(linux-${bits}-${force}.wav windows-${bits}-${force}.wav)
  endforeach()
endforeach()
