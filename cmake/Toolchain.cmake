# Compiler settings shared by every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

# How much debug information the objects carry. Full information is most of
# what a build writes and links; the test run asks for less: none for its
# main build (a crash record's backtrace names frames from the symbol table,
# not from debug information) and line tables for the sanitizer builds, whose
# reports need file and line. Empty keeps the build type's own (-g for
# RelWithDebInfo), which is what scripts/run builds for a user.
set(QX_DEBUG_INFO "" CACHE STRING "Debug information: empty (the build type's), full, lines or none")
set_property(CACHE QX_DEBUG_INFO PROPERTY STRINGS "" full lines none)
if(QX_DEBUG_INFO)
  if(QX_DEBUG_INFO STREQUAL "full")
    set(qx_debug_flag "-g")
  elseif(QX_DEBUG_INFO STREQUAL "lines")
    set(qx_debug_flag "-g1")
  elseif(QX_DEBUG_INFO STREQUAL "none")
    set(qx_debug_flag "-g0")
  else()
    message(FATAL_ERROR "QX_DEBUG_INFO is full, lines or none, not '${QX_DEBUG_INFO}'")
  endif()
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g[0-9]*" "" flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${flags} ${qx_debug_flag}")
    endforeach()
  endforeach()
endif()

# The linker: mold or lld link the larger test programs several times faster
# than the default bfd linker. "auto" takes the first of them that the
# compiler accepts; a named one must work.
set(QX_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, else the compiler's), mold, lld or default")
set_property(CACHE QX_LINKER PROPERTY STRINGS auto mold lld default)
include(CheckLinkerFlag)
if(QX_LINKER STREQUAL "auto")
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" QX_LINKER_${candidate}_WORKS)
    if(QX_LINKER_${candidate}_WORKS)
      add_link_options(-fuse-ld=${candidate})
      message(STATUS "Linker: ${candidate}")
      break()
    endif()
  endforeach()
elseif(NOT QX_LINKER STREQUAL "default")
  check_linker_flag(CXX "-fuse-ld=${QX_LINKER}" QX_LINKER_${QX_LINKER}_WORKS)
  if(NOT QX_LINKER_${QX_LINKER}_WORKS)
    message(FATAL_ERROR "the compiler cannot link with -fuse-ld=${QX_LINKER}")
  endif()
  add_link_options(-fuse-ld=${QX_LINKER})
endif()

if(QX_SANITIZE)
  add_compile_options(-fsanitize=${QX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QX_SANITIZE})
endif()

if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Instrument everything for coverage; only fuzz targets link the fuzzer main.
  # Undefined behaviour ends the process as a memory fault does, so that the
  # fuzzer keeps the input and a suite run in this build fails.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# qx_add_fuzzer(name source... LIBS lib...)
function(qx_add_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # One target builds every fuzzer and nothing else (scripts/fuzz-briefly).
  if(TARGET fuzzers)
    add_dependencies(fuzzers ${name})
  endif()
endfunction()
