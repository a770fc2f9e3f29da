# Holds the Windows build's conversions to the Linux build's, at every
# quality, for a stereo file (canonical 44-byte header) and a six-channel
# 24-bit file (extensible header), up- and downsampled: dithered 16- and
# 24-bit conversions through both builds' kvx_seeded_convert with the same
# seeds must be equal byte for byte; 64-bit float conversions through both
# consoles must have equal headers and samples within FLOAT_BOUND of full
# scale, since the two C libraries' sine and cosine may differ in the last
# bit of a filter coefficient. Each once with the fast kernels, once with
# the reference routines. Arguments: LINUX_BUILD (the Linux build folder),
# WINDOWS_BIN_DIR (the .exe files), WINE (the emulator), WORK (a scratch
# folder).
# Of full scale; the most measured is 1.95e-12, at quality 4 (its longest
# filters), and below 1.5e-13 at qualities 0 to 3.
set(FLOAT_BOUND 4e-12)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Output goes to a file: Wine's helper processes inherit a pipe and would
# hold it open, and the call with it, for seconds after the program ends.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status
                  OUTPUT_FILE ${WORK}/run.log ERROR_FILE ${WORK}/run.log)
  if(NOT status EQUAL 0)
    file(READ ${WORK}/run.log output)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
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

function(expect_close a b)
  execute_process(COMMAND ${LINUX_BUILD}/tests/console/kvx_compare_float_wav ${a} ${b}
                          ${FLOAT_BOUND}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE differ OUTPUT_VARIABLE report)
  string(STRIP "${report}" report)
  message(STATUS "${a} ~ ${b}: ${report}")
  if(differ)
    message(FATAL_ERROR "${a} and ${b} differ by more than ${FLOAT_BOUND}: ${report}")
  endif()
endfunction()

run(${LINUX_BUILD}/tools/kvx_demowav stereo.wav 44100 1 music)
# Six channels of 24 bits: sox writes the extensible format.
run(sox -R -n -r 44100 -b 24 -c 6 six.wav synth 1 sine 110 sine 220-3000 square 330 sawtooth 440
    sine 5000 sine 12000-100 gain -3)

foreach(force 0 1)
  set(ENV{KVX_FORCE_REFERENCE} ${force})
  foreach(quality 0 1 2 3 4)
    foreach(conversion "stereo;48000" "stereo;96000" "six;96000" "six;32000")
      list(GET conversion 0 input)
      list(GET conversion 1 rate)
      set(name ${input}-${rate}-q${quality}-f64-${force}.wav)
      run(${LINUX_BUILD}/console/kvx_console ${input}.wav linux-${name} ${rate} ${rate} 64
          ${quality})
      run(${WINE} ${WINDOWS_BIN_DIR}/kvx_console.exe ${input}.wav windows-${name} ${rate} ${rate}
          64 ${quality})
      expect_close(linux-${name} windows-${name})
    endforeach()
    # The dither's arithmetic is the same in both kernel variants: the
    # reference routines at one quality suffice.
    if(force EQUAL 1 AND NOT quality EQUAL 3)
      continue()
    endif()
    foreach(conversion "stereo;16" "six;24")
      list(GET conversion 0 input)
      list(GET conversion 1 bits)
      set(name ${input}-96000-q${quality}-${bits}-${force}.wav)
      run(${LINUX_BUILD}/tests/console/kvx_seeded_convert ${input}.wav linux-${name} 96000 96000
          ${bits} ${quality} 1802 9373)
      run(${WINE} ${WINDOWS_BIN_DIR}/kvx_seeded_convert.exe ${input}.wav windows-${name} 96000
          96000 ${bits} ${quality} 1802 9373)
      expect_same(linux-${name} windows-${name})
    endforeach()
  endforeach()
endforeach()
