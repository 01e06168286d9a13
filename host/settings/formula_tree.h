// A formula text read into a tree, and whether the module would compute
// what the tree shows: the grammar and the refusals described in
// formula_text.h, shared by the check and by the search for a hint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/formula_text.h"
#include "tavrin.h"
#include "tavrin_formula.h"

namespace tavrin::host::formula_tree {

inline constexpr unsigned char kSquare = TAVRIN_SQUARE_SIGN;
inline constexpr unsigned char kCube = TAVRIN_CUBE_SIGN;

// The module's own decoder says which bytes the language has.
inline bool in_number(unsigned char ch) { return tavrin_is_number_byte(ch) != 0; }
inline bool is_letter(unsigned char ch) { return tavrin_is_operand(tavrin_decode(ch)) != 0; }
inline bool is_operator(unsigned char ch) { return tavrin_is_binary_operation(tavrin_decode(ch)) != 0; }
inline bool is_superscript(unsigned char ch) { return tavrin_is_sign(tavrin_decode(ch)) != 0; }
inline bool in_language(unsigned char ch) { return tavrin_decode(ch) != TAVRIN_SYM_NONE; }

// One typed character: the byte it becomes and where it started.
struct Char {
    unsigned char byte;
    size_t column;
};

// One Char a byte, numbered from 1.
std::vector<Char> chars_of(std::string_view bytes);

// One character as typed: its UTF-8 bytes (a byte alone where they are not
// UTF-8), its column, its code point (0 where not UTF-8) and the byte of
// the language it is, 0 for none (² and ³ become bytes 178 and 179).
struct TypedChar {
    std::string_view text;
    size_t column;
    uint32_t code_point;
    unsigned char byte;
};
std::vector<TypedChar> typed_chars(std::string_view typed);

// Blanks other than the space, and characters that show nothing.
bool is_other_blank(uint32_t code_point);
bool is_invisible(uint32_t code_point);

// 'text', in single quotes.
std::string quoted(std::string_view text);

// A byte of the language as typed: ² and ³ in UTF-8.
std::string shown(unsigned char ch);

// The expression as read; children are indices into the same vector.
struct Node {
    enum class Kind { Letter, Number, Binary, Negate, Square, Cube } kind;
    std::string text;       // a letter's or number's bytes
    unsigned char op = 0;   // a binary operation's operator
    int a = -1, b = -1;     // operands (a alone for Negate, Square, Cube)
    size_t column = 0;      // where the node's text begins
    size_t op_column = 0;   // a negation's '-'
};

using Tree = std::vector<Node>;

struct Fault {
    size_t column;
    std::string message;
};

struct ParseFault {
    Fault fault;
};

// Throws the fault as a ParseFault: a reader of the text stops at the first.
[[noreturn]] void fail(size_t column, std::string message);

// What a text turned out to be.
struct Analysis {
    Tree tree;
    int root = -1;
    std::optional<Fault> fault;
    bool structural = false;  // the grammar failed (no tree)
    // The node a fault of meaning was found at, for mending it.
    enum class Meaning { None, Merged, Negation, Exponent } meaning = Meaning::None;
    int at = -1, other = -1;
    std::vector<FormulaStep> steps;
};

// The text read by the grammar, then walked in the module's order of
// evaluation: the tree and steps, or the first fault by column.
Analysis analyse(const std::vector<Char>& text);

}  // namespace tavrin::host::formula_tree
