# The RAR 4 family's decoders on the bench archives (included from CMakeLists.txt).
add_executable(rar4_decoder_bench ${CMAKE_CURRENT_LIST_DIR}/rar4_decoder_bench.cpp)
target_link_libraries(rar4_decoder_bench PRIVATE unrar_core benchmark::benchmark ZLIB::ZLIB)
target_compile_definitions(rar4_decoder_bench PRIVATE VELLUMOX_SHARED_DIR="${VELLUMOX_SHARED_DIR}")
