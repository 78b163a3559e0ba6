// SPDX-License-Identifier: Apache-2.0
#include "bytecode/lexer.h"

#include <cctype>

#include "common/hex.h"
#include "bytecode/bytecode.h"

namespace qxb::bytecode {
namespace {

// Splits the text form into lines of tokens. Lexer::lines() cuts the source at line feeds and
// gives each piece to a LineScanner, whose line() looks at one character to pick the method that
// reads the next token. These methods share the index i_ and leave it behind what they have read.
// Anything malformed throws a SourceError with line and column counted from 1.
bool is_word_start(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
// The cast is needed here and in the tests around it: the <cctype> functions have undefined
// behavior for a negative char, which a byte above 0x7F can be.
bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool is_digit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_hex_digit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}
bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// Only these words may take a ':' and a payload. After any other word the ':' is left for line(),
// which reports it as unexpected.
bool is_tag(std::string_view word)
{
    return equals_ignore_case(word, "wire") || equals_ignore_case(word, "enc") || equals_ignore_case(word, "file") ||
           equals_ignore_case(word, "code");
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One line of the text form, read token by token from the left.
class LineScanner {
public:
    LineScanner(std::string_view text, int number) : text_(text), number_(number) {}

    SourceLine line()
    {
        SourceLine line;
        // One column past the last character, comment and trailing spaces included: a line of 5
        // characters ends at column 6.
        line.end = SourcePos{number_, static_cast<int>(text_.size()) + 1};
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (is_space(c)) {
                ++i_;
                continue;
            }
            // A '#' inside a string does not get here, because string() reads through to the
            // closing quote.
            if (c == '#')
                break;
            Token token;
            token.pos = here(i_);
            if (c == '(' || c == ')' || c == '{' || c == '}') {
                bracket(token);
            } else if (is_digit(c)) {
                // Being first means that no token is stored yet. A dropped label stores none, so a
                // second label right behind it is dropped as well.
                if (!number(token, line.tokens.empty()))
                    continue;  // an offset label: the assembler places bytes itself
            } else if (is_word_start(c)) {
                word(token);
            } else if (c == '"') {
                string(token);
            } else {
                unexpected(c);
            }
            line.tokens.push_back(std::move(token));
        }
        return line;
    }

private:
    SourcePos here(std::size_t at) const { return SourcePos{number_, static_cast<int>(at) + 1}; }

    [[noreturn]] void fail(std::size_t at, const std::string &message) const { throw SourceError(here(at), message); }

    bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

    void skip(bool (*is_part)(char))
    {
        while (i_ < text_.size() && is_part(text_[i_]))
            ++i_;
    }

    void bracket(Token &token)
    {
        const char c = text_[i_++];
        token.kind = c == '('   ? TokenKind::open_paren
                     : c == ')' ? TokenKind::close_paren
                     : c == '{' ? TokenKind::open_brace
                                : TokenKind::close_brace;
        token.text = std::string(1, c);
    }

    // Decimal or 0x hexadecimal, with an encoding width after ':'. False for an offset label,
    // a number that starts the line and ends in ':'.
    bool number(Token &token, bool first)
    {
        const std::size_t begin = i_;
        token.kind = TokenKind::number;
        // A lone 0, or one before other digits, takes the decimal path. The text keeps its 0x
        // prefix, so the base can still be told from the token.
        if (text_[i_] == '0' && i_ + 1 < text_.size() && (text_[i_ + 1] == 'x' || text_[i_ + 1] == 'X')) {
            i_ += 2;
            if (i_ >= text_.size() || !is_hex_digit(text_[i_]))
                fail(begin, "'0x' needs hexadecimal digits");
            skip(is_hex_digit);
        } else {
            skip(is_digit);
        }
        token.text = std::string(text_.substr(begin, i_ - begin));
        if (at(':')) {
            // What follows the ':' decides: "12: " at the start of a line is a label, "12:4" is 12
            // with width 4. Later in the line, "12:" is an error.
            const bool label_end = i_ + 1 == text_.size() || is_space(text_[i_ + 1]) || text_[i_ + 1] == '#';
            ++i_;
            if (first && label_end)
                return false;
            if (i_ >= text_.size() || !is_digit(text_[i_]))
                fail(i_, "expected an encoding width after ':'");
            int width = 0;
            // The bound keeps width from overflowing. In "7:1234" the loop stops at 123, and the 4
            // left over is then reported as a malformed number.
            while (i_ < text_.size() && is_digit(text_[i_]) && width < 100)
                width = width * 10 + (text_[i_++] - '0');
            token.width = width;
        }
        // Catches what is glued to the digits, such as 12ab or 0x1G, instead of starting a new
        // word there.
        if (i_ < text_.size() && is_word_char(text_[i_]))
            fail(begin, "malformed number");
        return true;
    }

    // A word, or a tag and what follows its ':' (wire:0A, file:).
    void word(Token &token)
    {
        const std::size_t begin = i_;
        skip(is_word_char);
        const std::string_view word = text_.substr(begin, i_ - begin);
        if (!at(':') || !is_tag(word)) {
            token.kind = TokenKind::word;
            token.text = std::string(word);
            return;
        }
        token.kind = TokenKind::tagged;
        // The tag is lowered so that WIRE: and wire: give the same token; the payload keeps its
        // case. It may be empty, as in "file:", and is not checked for hexadecimal digits here.
        token.tag = lower(word);
        const std::size_t payload = ++i_;
        skip(is_word_char);
        token.text = std::string(text_.substr(payload, i_ - payload));
    }

    void string(Token &token)
    {
        const std::size_t begin = i_++;
        token.kind = TokenKind::string;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c != '\\') {
                token.text.push_back(c);
                ++i_;
            } else if (i_ + 1 < text_.size()) {
                // escape() reads the character after the backslash, so it may be called only when
                // there is one. A backslash at the end of the line leaves the string unclosed.
                token.text.push_back(escape());
            } else {
                break;
            }
        }
        fail(begin, "string is not closed");
    }

    // The character an escape at the backslash stands for; passes the escape.
    char escape()
    {
        const char e = text_[i_ + 1];
        // Two characters and the character itself are right for an escaped backslash or quote; the
        // other cases change what differs. \x41 takes four characters and gives 0x41, the letter
        // A.
        std::size_t length = 2;
        char c = e;
        switch (e) {
        case '\\':
        case '"':
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        case 'x':
            if (i_ + 3 >= text_.size() || !is_hex_digit(text_[i_ + 2]) || !is_hex_digit(text_[i_ + 3]))
                fail(i_, "'\\x' needs two hexadecimal digits");
            c = static_cast<char>(hex_digit_value(text_[i_ + 2]) << 4 | hex_digit_value(text_[i_ + 3]));
            length = 4;
            break;
        default:
            fail(i_, std::string("unknown escape '\\") + e + "'");
        }
        i_ += length;
        return c;
    }

    [[noreturn]] void unexpected(char c) const
    {
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII is shown as it is; a control character or part of a multibyte
        // character appears as its hexadecimal value.
        if (byte >= 0x20 && byte < 0x7F)
            fail(i_, std::string("unexpected character '") + c + "'");
        static constexpr char kHex[] = "0123456789ABCDEF";
        fail(i_, std::string("unexpected byte 0x") + kHex[byte >> 4] + kHex[byte & 0x0F]);
    }

    std::string_view text_;
    int number_;
    std::size_t i_ = 0;
};

}  // namespace

std::vector<SourceLine> Lexer::lines()
{
    std::vector<SourceLine> result;
    int number = 0;
    std::size_t start = 0;
    // A line feed at the end of the source starts no further line, so "a\n" and "a" both give one
    // line.
    while (start < source_.size()) {
        std::size_t stop = source_.find('\n', start);
        if (stop == std::string_view::npos)
            stop = source_.size();
        std::string_view text = source_.substr(start, stop - start);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // The number goes up for blank and comment lines too. They are left out of the result, but
        // the positions of later lines stay right.
        SourceLine line = LineScanner(text, ++number).line();
        if (!line.tokens.empty())
            result.push_back(std::move(line));
        start = stop + 1;
    }
    // Column 1 of the line after the last one read: 3 for a source of two lines, 1 for an empty
    // source.
    end_ = SourcePos{number + 1, 1};
    return result;
}

}  // namespace qxb::bytecode
