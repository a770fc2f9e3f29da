# kvx_isa_sources(<target> <isa> <source>...): builds the sources of one
# instruction-set variant into <target>. <isa> is AVX2 (-mavx2 -mfma: run
# when CpuSupports(CpuNeed::Avx2Fma)) or AVX512 (-mavx512f -mavx512dq -mfma:
# CpuNeed::Avx512). The flags go on those sources only, appended to what
# else they carry, and <target> gets the define KVX_WITH_<isa>, under which
# its variant tables list them. On other processors the sources are left
# out and the define is not set.
function(kvx_isa_sources target isa)
  if(isa STREQUAL "AVX2")
    set(flags -mavx2 -mfma)
  elseif(isa STREQUAL "AVX512")
    set(flags -mavx512f -mavx512dq -mfma)
  else()
    message(FATAL_ERROR "kvx_isa_sources: unknown instruction set ${isa}")
  endif()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND
    PROPERTY COMPILE_OPTIONS ${flags})
  target_compile_definitions(${target} PRIVATE KVX_WITH_${isa})
endfunction()
