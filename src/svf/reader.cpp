// SPDX-License-Identifier: Apache-2.0
#include "svf/reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "bytecode/bytecode.h"

namespace qxb::svf {
namespace {

// Turns a byte stream into SVF statements. StatementReader::next() clears the caller's statement
// and loops on get(), dropping space and comments, handing words to read_word() and parenthesised
// values to read_hex(), until a ';' ends the statement. peek() refills one shared buffer, and
// whoever takes bytes from it, singly through get() or in runs, moves begin_, consumed_ and the
// column together, so that error positions and digit offsets stay true. Malformed input throws
// SourceError.
bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The characters of a word (a command, a state, a number): ASCII letters and digits and _ . + -.
constexpr std::array<bool, 256> kWordChar = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                   c == '.' || c == '+' || c == '-';
    return table;
}();

bool is_word_char(int c)
{
    // EOF is negative and must not index the table.
    return c >= 0 && kWordChar[static_cast<unsigned>(c)];
}

std::string shown(int c)
{
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(c) & 0xFFu);
    return std::string("byte ") + text;
}

}  // namespace

// Refills only once every buffered byte is taken, so a refill overwrites nothing unread. The cast
// to unsigned char keeps a byte 0xFF (255) apart from EOF.
int StatementReader::peek()
{
    if (begin_ == end_) {
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        begin_ = 0;
        end_ = static_cast<std::size_t>(in_.gcount());
        if (end_ == 0)
            return EOF;
    }
    return static_cast<unsigned char>(buffer_[begin_]);
}

int StatementReader::get()
{
    const int c = peek();
    if (c == EOF)
        return EOF;
    ++begin_;
    ++consumed_;
    if (c == '\n') {
        ++pos_.line;
        pos_.column = 1;
    } else {
        ++pos_.column;
    }
    return c;
}

// Leaves the line end itself unread; next() then drops it as space.
void StatementReader::skip_line()
{
    for (int c = peek(); c != EOF && c != '\n'; c = peek())
        get();
}

// Goes round the pool at most once, from where the last call stopped. A use count of 1 means that
// only the pool holds the value, so it can be cleared and handed out again; otherwise a new one is
// made, and joins the pool only while that has fewer than 32.
std::shared_ptr<HexDigits> StatementReader::fresh_digits(bool keep)
{
    constexpr std::size_t kMade = 32;
    for (std::size_t n = 0; n < made_.size(); ++n) {
        std::shared_ptr<HexDigits> &digits = made_[next_made_];
        if (++next_made_ == made_.size())
            next_made_ = 0;
        if (digits.use_count() == 1) {
            digits->clear(keep);
            return digits;
        }
    }
    auto digits = std::make_shared<HexDigits>(keep, input_, kept_chunks_);
    if (made_.size() < kMade)
        made_.push_back(digits);
    return digits;
}

void StatementReader::read_hex(Token &token, bool keep)
{
    token.kind = Token::Kind::hex;
    auto digits = fresh_digits(keep);
    for (;;) {
        // Digits straight from the buffer, a run at a time.
        if (!token.not_hex) {
            // The run stops at the buffer's end; get() below then refills, and the digit it
            // returns is pushed singly. A run holds no line end, so adding its length to the
            // column is enough.
            std::size_t end = begin_;
            while (end < end_ && kHexValue[static_cast<unsigned char>(buffer_[end])] >= 0)
                ++end;
            const std::size_t run = end - begin_;
            digits->push_run(buffer_.data() + begin_, run, consumed_);
            if (token.text.size() < Token::kShownCharacters)
                token.text.append(buffer_.data() + begin_, std::min(run, Token::kShownCharacters - token.text.size()));
            begin_ = end;
            consumed_ += run;
            pos_.column += static_cast<int>(run);
        }
        const SourcePos at = pos_;
        // Taken before get() moves on, so that it is the digit's own offset: the first byte of the
        // input has offset 0.
        const std::uint64_t offset = consumed_;
        const int c = get();
        if (c == EOF)
            throw SourceError(token.pos, "this '(' is never closed");
        if (c == ')')
            break;
        if (is_space(c))
            continue;
        // PIO values are letters: only a scan value must be hexadecimal.
        if (std::isalnum(c) == 0)
            throw SourceError(at, "unexpected " + shown(c) + " in parentheses");
        // The first letter beyond F is only recorded, and from then on no more digits are stored;
        // reading goes on to the ')' for the text.
        if (std::isxdigit(c) == 0) {
            if (!token.not_hex) {
                token.not_hex = at;
                token.not_hex_char = static_cast<char>(c);
            }
        } else if (!token.not_hex) {
            digits->push(static_cast<std::uint8_t>(kHexValue[static_cast<unsigned char>(c)]), offset);
        }
        if (token.text.size() < Token::kShownCharacters)
            token.text.push_back(static_cast<char>(c));
    }
    if (!token.not_hex)
        token.digits = std::move(digits);
}

void StatementReader::read_word(Token &token)
{
    token.kind = Token::Kind::word;
    // A word never holds a line end: after the character that get() has just taken, it is
    // taken from the buffer a run at a time.
    token.text.push_back(buffer_[begin_ - 1]);
    // peek() may refill and overwrite the buffer, so the first character had to be copied before
    // it; a word cut by the buffer's end goes on in the next run.
    while (is_word_char(peek())) {
        std::size_t end = begin_;
        while (end < end_ && kWordChar[static_cast<unsigned char>(buffer_[end])])
            ++end;
        token.text.append(buffer_.data() + begin_, end - begin_);
        pos_.column += static_cast<int>(end - begin_);
        consumed_ += end - begin_;
        begin_ = end;
    }
}

bool StatementReader::next(Statement &statement)
{
    // Also lets go of the last statement's values, which fresh_digits() can then reuse unless
    // something else holds them.
    statement.tokens.clear();
    for (;;) {
        const SourcePos at = pos_;
        const int c = get();
        if (c == EOF) {
            if (statement.tokens.empty())
                return false;
            throw SourceError(statement.pos, "the statement has no closing ';'");
        }
        if (is_space(c))
            continue;
        if (c == '!') {
            skip_line();
            continue;
        }
        if (c == '/' && peek() == '/') {
            skip_line();
            continue;
        }
        if (c == ';') {
            if (statement.tokens.empty())
                throw SourceError(at, "';' with no command before it");
            statement.end = at;
            return true;
        }
        if (c == '(') {
            const bool first = statement.tokens.empty();
            // SMASK's bits are never sent: its value is checked, not kept.
            const bool smask = !first && statement.tokens.back().kind == Token::Kind::word &&
                               bytecode::equals_ignore_case(statement.tokens.back().text, "SMASK");
            // Made in place: a statement that throws is never looked at again.
            Token &token = statement.tokens.emplace_back();
            token.pos = at;
            read_hex(token, keep_values_ && !smask);
            // Thrown only after the value is read, so an unclosed '(' or a bad character in it is
            // reported first.
            if (first)
                throw SourceError(at, "a statement begins with its command");
        } else if (is_word_char(c)) {
            if (statement.tokens.empty())
                statement.pos = at;
            Token &token = statement.tokens.emplace_back();
            token.pos = at;
            read_word(token);
        } else {
            throw SourceError(at, "unexpected " + shown(c));
        }
    }
}

}  // namespace qxb::svf
