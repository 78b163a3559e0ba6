# qxbasm and qxbdis: the text form of QXB files. The CRC comes from the player itself.
if(NOT DEFINED QXB_ROOT)
  message(FATAL_ERROR "tools.cmake: set QXB_ROOT to the top of the source tree before including it")
endif()

add_library(qxb_text STATIC
  ${QXB_ROOT}/tools/qxb_text/bytecode.cpp
  ${QXB_ROOT}/tools/qxb_text/number.cpp
  ${QXB_ROOT}/tools/qxb_text/field_value.cpp
  ${QXB_ROOT}/tools/qxb_text/codec.cpp
  ${QXB_ROOT}/tools/qxb_text/crc.cpp
  ${QXB_ROOT}/tools/qxb_text/lexer.cpp
  ${QXB_ROOT}/tools/qxb_text/parser.cpp
  ${QXB_ROOT}/tools/qxb_text/encoder.cpp
  ${QXB_ROOT}/tools/qxb_text/assembler.cpp
  ${QXB_ROOT}/tools/qxb_text/disassembler.cpp
  ${QXB_ROOT}/tools/qxb_text/file_io.cpp
)
target_include_directories(qxb_text PUBLIC ${QXB_ROOT}/tools)
target_link_libraries(qxb_text PUBLIC qxb_player)

add_executable(qxbasm ${QXB_ROOT}/tools/qxbasm.cpp)
target_link_libraries(qxbasm PRIVATE qxb_text)

add_executable(qxbdis ${QXB_ROOT}/tools/qxbdis.cpp)
target_link_libraries(qxbdis PRIVATE qxb_text)

# svf2qxb: the SVF compiler, a library apart from its command line.
add_library(qxb_svf STATIC
  ${QXB_ROOT}/tools/svf/tap.cpp
  ${QXB_ROOT}/tools/svf/reader.cpp
  ${QXB_ROOT}/tools/svf/sink.cpp
  ${QXB_ROOT}/tools/svf/compiler.cpp
  ${QXB_ROOT}/tools/svf/svf2qxb.cpp
)
target_include_directories(qxb_svf PUBLIC ${QXB_ROOT}/tools)
target_link_libraries(qxb_svf PUBLIC qxb_text)

add_executable(svf2qxb ${QXB_ROOT}/tools/svf2qxb.cpp)
target_link_libraries(svf2qxb PRIVATE qxb_svf)
