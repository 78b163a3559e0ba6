// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_ENCODER_H
#define QXB_BYTECODE_ENCODER_H

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "bytecode/ast.h"

namespace qxb::bytecode {

// Turns a parsed program into the bytes of a QXB file: computes body lengths, inserts the
// HEAP that a REPEAT needs, chooses compression schemes and computes the CRC.
class Encoder {
public:
    explicit Encoder(const Program &program) : program_(program) {}

    // Throws SourceError.
    Bytes run();

private:
    enum class Place { top, repeat_body, lcount_body };

    struct Block {
        Bytes bytes;
        std::vector<FileField> file_fields;  // in the order an iteration reads them
    };

    bool encode_list(const std::vector<Statement> &list, Place place, Block &block);
    void encode_heap(const std::vector<Statement> &list, std::size_t index, Block &block);
    void encode_repeat(const Statement &st, Block &block);
    void encode_iterations(const Statement &st, const std::vector<FileField> &fields, Bytes &out);
    void encode_lcount(const Statement &st, Block &block);
    void encode_shift(const Statement &st, Place place, Block &block);
    void encode_amble(const Statement &st, Place place, Block &block);
    void encode_text(const Statement &st, Bytes &out);
    void encode_lvds(const Statement &st, Bytes &out);

    // A field of a COMPRESSED file: scheme byte and payload.
    Bytes compressed_field(const Field &field, std::size_t bits, bool in_heap) const;
    // A field read without scheme (UNCOMPRESSED file, amble data), into the block.
    void raw_field(const Field &field, std::size_t bits, Place place, Block &block) const;
    void file_item(const Field &item, const FileField &expected, Bytes &out) const;

    const Block &body_of(const Statement &repeat);

    const Program &program_;
    std::map<const Statement *, Block> bodies_;
    std::optional<std::uint16_t> heap_length_;  // of the last HEAP, written or inserted
    bool heap_written_ = false;                 // a HEAP statement stands before the next REPEAT
    std::size_t stream_end_ = 0;                // stream bytes up to the ending ENDFILE
};

}  // namespace qxb::bytecode

#endif
