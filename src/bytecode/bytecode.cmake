# SPDX-License-Identifier: Apache-2.0
# The byte-code outside the player: its description (opcodes, field codes, versions, numbers),
# the decoder and the text form (assembler, disassembler). The CRC is the player's own routine.
add_library(qxb_bytecode STATIC
  ${QXB_ROOT}/src/bytecode/bytecode.cpp
  ${QXB_ROOT}/src/bytecode/number.cpp
  ${QXB_ROOT}/src/bytecode/field_value.cpp
  ${QXB_ROOT}/src/bytecode/codec.cpp
  ${QXB_ROOT}/src/bytecode/crc.cpp
  ${QXB_ROOT}/src/bytecode/lexer.cpp
  ${QXB_ROOT}/src/bytecode/parser.cpp
  ${QXB_ROOT}/src/bytecode/encoder.cpp
  ${QXB_ROOT}/src/bytecode/assembler.cpp
  ${QXB_ROOT}/src/bytecode/listing_text.cpp
  ${QXB_ROOT}/src/bytecode/disassembler.cpp
  ${QXB_ROOT}/src/bytecode/file_io.cpp
  ${QXB_ROOT}/src/bytecode/source_map.cpp
)
qxb_public_headers(qxb_bytecode)
target_link_libraries(qxb_bytecode PUBLIC qxb_player qxb_common)
