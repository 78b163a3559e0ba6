// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_SINK_H
#define QXB_SVF_SINK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "bytecode/bytecode.h"
#include "bytecode/source.h"
#include "bytecode/source_map.h"

namespace qxb::svf {

using bytecode::Bytes;

// Where compiled commands go: the bytes of a QXB file, its qxbasm text, or only a count.
// Fields are in wire order; a null field is left out. The commands between begin_repeat
// and end_repeat are the body of a REPEAT.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void begin(bool compressed) = 0;
    virtual void state(std::uint8_t opcode, std::uint8_t code) = 0;
    virtual void number(std::uint8_t opcode, std::uint64_t value) = 0;
    virtual void byte(std::uint8_t opcode, std::uint8_t value) = 0;
    virtual void empty_amble(std::uint8_t opcode) = 0;
    virtual void shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo,
                       const Bytes *mask) = 0;
    virtual void begin_repeat(std::uint16_t count) = 0;
    virtual void end_repeat() = 0;
    // A remark for the reader of the text form; no bytes.
    virtual void note(const std::string &text) = 0;
    // The statement the commands from here on come from: where it starts, the line it ends on.
    virtual void source(bytecode::SourcePos, int) {}
    virtual void end() = 0;
    // False: the fields of a shift are not looked at and need not be filled.
    virtual bool wants_data() const { return true; }
    // Whether note() shows its text: a sink that drops it spares the caller making one.
    virtual bool wants_notes() const { return false; }
};

// The version string the compiler writes.
inline constexpr const char *kVersion = "____12.1";

// A QXB file with its CRC. The stream must be seekable: the CRC is written last, into the
// preamble.
class BinarySink : public Sink {
public:
    // `map`, if given, gets the offset and statement of every command.
    explicit BinarySink(std::ostream &out, bytecode::SourceMapWriter *map = nullptr) : out_(out), map_(map) {}
    void begin(bool compressed) override;
    void state(std::uint8_t opcode, std::uint8_t code) override;
    void number(std::uint8_t opcode, std::uint64_t value) override;
    void byte(std::uint8_t opcode, std::uint8_t value) override;
    void empty_amble(std::uint8_t opcode) override;
    void shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo, const Bytes *mask) override;
    void begin_repeat(std::uint16_t count) override;
    void end_repeat() override;
    void note(const std::string &) override {}
    void source(bytecode::SourcePos pos, int end_line) override
    {
        from_ = pos;
        to_line_ = end_line;
    }
    void end() override;
    std::uint64_t size() const { return flushed_; }  // bytes written so far

private:
    Bytes &target() { return in_body_ ? body_ : pending_; }
    void field(std::uint8_t code, const Bytes &wire);
    void written();
    void flush();
    void mark();  // a command starts here
    void map_at(std::uint64_t offset);

    std::ostream &out_;
    bytecode::SourceMapWriter *map_;
    bool compressed_ = true;
    Bytes pending_;
    std::uint16_t crc_ = 0;
    bool in_body_ = false;
    Bytes body_;
    std::uint16_t count_ = 0;
    std::optional<std::uint16_t> heap_;      // the body length of the last HEAP
    std::vector<std::uint64_t> body_marks_;  // the body's commands, by their place in it
    std::uint64_t flushed_ = 0;              // bytes written before pending_
    bytecode::SourcePos from_{0, 0};         // line 0: no statement yet
    int to_line_ = 0;
};

// The same file as qxbasm text, which qxbasm assembles to the very bytes BinarySink writes.
class TextSink : public Sink {
public:
    explicit TextSink(std::ostream &out) : out_(out) {}
    void begin(bool compressed) override;
    void state(std::uint8_t opcode, std::uint8_t code) override;
    void number(std::uint8_t opcode, std::uint64_t value) override;
    void byte(std::uint8_t opcode, std::uint8_t value) override;
    void empty_amble(std::uint8_t opcode) override;
    void shift(std::uint8_t opcode, std::size_t bits, const Bytes *tdi, const Bytes *tdo, const Bytes *mask) override;
    void begin_repeat(std::uint16_t count) override;
    void end_repeat() override;
    void note(const std::string &text) override;
    void end() override;
    bool wants_notes() const override { return true; }

private:
    std::ostream &line();

    std::ostream &out_;
    bool in_body_ = false;
};

// Writes nothing; keeps the longest shift, which MAXSIZE must cover.
class SizeSink : public Sink {
public:
    void begin(bool) override {}
    void state(std::uint8_t, std::uint8_t) override {}
    void number(std::uint8_t, std::uint64_t) override {}
    void byte(std::uint8_t, std::uint8_t) override {}
    void empty_amble(std::uint8_t) override {}
    void shift(std::uint8_t, std::size_t bits, const Bytes *, const Bytes *, const Bytes *) override
    {
        if (bits > longest_)
            longest_ = bits;
    }
    void begin_repeat(std::uint16_t) override {}
    void end_repeat() override {}
    void note(const std::string &) override {}
    void end() override {}
    bool wants_data() const override { return false; }
    std::size_t longest() const { return longest_; }

private:
    std::size_t longest_ = 0;
};

}  // namespace qxb::svf

#endif
