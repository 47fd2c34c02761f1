# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the
# replay tools the tests build to replay past findings without libFuzzer.
set(VELLUMOX_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)

# name: target name; SOURCE: its file; DEFINES: compile definitions; API: it calls the entry points.
function(vellumox_fuzz_sources target source)
  cmake_parse_arguments(ARG "API" "" "DEFINES" ${ARGN})
  target_sources(${target} PRIVATE ${VELLUMOX_FUZZ_DIR}/${source})
  if(ARG_API)
    target_link_libraries(${target} PRIVATE unrar_api)
  endif()
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_include_directories(${target} PRIVATE ${VELLUMOX_FUZZ_DIR})
  target_link_libraries(${target} PRIVATE unrar_core)
endfunction()

# Every target: name, source, and whether it goes through the entry points.
set(VELLUMOX_FUZZ_TARGETS
  "fuzz_list|list_fuzzer.cpp|API|"
  "fuzz_extract|extract_fuzzer.cpp|API|"
  "fuzz_decode_rar5|decode_fuzzer.cpp||VELLUMOX_FUZZ_DECODER=5"
  "fuzz_decode_rar29|decode_fuzzer.cpp||VELLUMOX_FUZZ_DECODER=29"
  "fuzz_decode_rar20|decode_fuzzer.cpp||VELLUMOX_FUZZ_DECODER=20"
  "fuzz_decode_rar15|decode_fuzzer.cpp||VELLUMOX_FUZZ_DECODER=15"
  "fuzz_decrypt|decrypt_fuzzer.cpp||"
)

# Adds `prefix<name>` for every target, built from `extra` sources besides the target's own.
function(vellumox_add_fuzz_executables prefix extra)
  foreach(spec ${VELLUMOX_FUZZ_TARGETS})
    string(REPLACE "|" ";" fields "${spec}")
    list(GET fields 0 name)
    list(GET fields 1 source)
    list(GET fields 2 api)
    list(GET fields 3 defines)
    set(target ${prefix}${name})
    if(extra)
      add_executable(${target} ${extra})
    else()
      add_executable(${target})
    endif()
    if(api)
      vellumox_fuzz_sources(${target} ${source} API DEFINES ${defines})
    else()
      vellumox_fuzz_sources(${target} ${source} DEFINES ${defines})
    endif()
  endforeach()
endfunction()
