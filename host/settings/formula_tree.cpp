/*
 * Decodes typed text into the language's bytes, reads them into a tree and judges whether the
 * module would compute what the tree shows. analyse runs two stages in order: Parser stops at its
 * first fault by throwing, and Meaning then walks the finished tree in postfix order, keeping the
 * leftmost fault it meets. Nodes refer to their children by index into one shared vector. The
 * steps collected by the walk survive only if no fault was found.
 */
#include "settings/formula_tree.h"

#include <utility>

namespace tavrin::host::formula_tree {

// For text already in the module's bytes, where one byte is one character and the column is simply
// the index plus one.
std::vector<Char> chars_of(std::string_view bytes) {
    std::vector<Char> text;
    for (size_t i = 0; i < bytes.size(); ++i) text.push_back(Char{static_cast<unsigned char>(bytes[i]), i + 1});
    return text;
}

// Built by appending: GCC 12 misreads "'" + std::string.
std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s.push_back('\'');
    return s;
}

// Splits the text without ever failing: a sequence that is not valid UTF-8 still becomes one
// entry, with code point and byte 0, so columns keep counting. The text fields are views into
// `typed`, which must outlive the result.
std::vector<TypedChar> typed_chars(std::string_view typed) {
    std::vector<TypedChar> chars;
    for (size_t i = 0; i < typed.size();) {
        const auto b = static_cast<unsigned char>(typed[i]);
        size_t length = 1;
        uint32_t code_point = b < 0x80 ? b : 0;
        // Bytes C0 and C1 could only begin overlong forms, and F5 upwards would lie beyond
        // U+10FFFF, so none of them starts a sequence.
        if (b >= 0xC2 && b <= 0xF4) {
            const size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            // The shift leaves the lead byte's payload bits: 1F for two bytes, 0F for three, 07
            // for four. E2 82 AC gives 2, then 82 hex, then 20AC hex.
            uint32_t cp = b & (0x7F >> n);
            size_t k = 1;
            for (; k < n && i + k < typed.size() && (static_cast<unsigned char>(typed[i + k]) & 0xC0) == 0x80; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(typed[i + k]) & 0x3F);
            // A code point written in more bytes than it needs is not UTF-8: E0 80 AF would
            // otherwise pass as a slash.
            const bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
            // A sequence cut short by the end of the text or by another character leaves k below
            // n. Surrogates are refused too, since UTF-8 does not encode them.
            if (k == n && shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                length = n;
                code_point = cp;
            }
        }
        // Bytes that are not UTF-8 go with the continuation bytes after them.
        if (b >= 0x80 && code_point == 0)
            while (i + length < typed.size() && (static_cast<unsigned char>(typed[i + length]) & 0xC0) == 0x80)
                ++length;
        unsigned char byte = code_point == 0xB2 ? kSquare : code_point == 0xB3 ? kCube : 0;
        // The test on b keeps a lone typed byte 178 from passing as ²; from typed text that sign
        // is accepted only as its UTF-8 form.
        if (b < 0x80 && in_language(b)) byte = b;
        chars.push_back(TypedChar{typed.substr(i, length), chars.size() + 1, code_point, byte});
        i += length;
    }
    return chars;
}

bool is_other_blank(uint32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_invisible(uint32_t cp) {
    return cp == 0xAD || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2060 && cp <= 0x2064) ||
           cp == 0xFEFF;
}

std::string shown(unsigned char ch) {
    if (ch == kSquare) return "²";
    if (ch == kCube) return "³";
    return std::string(1, static_cast<char>(ch));
}

void fail(size_t column, std::string message) { throw ParseFault{Fault{column, std::move(message)}}; }

namespace {

// The recursive descent of the grammar in the header: the first fault by
// position, or the tree.
class Parser {
public:
    // The parser keeps a reference to the text, so the caller's vector must outlive it.
    explicit Parser(const std::vector<Char>& text) : t_(text) {}

    // Returns the root's index into nodes, or throws a ParseFault. The whole text must be used up:
    // whatever is left after the first expression is a fault, worded by what stands there.
    int formula() {
        if (t_.empty()) fail(1, "the formula is empty");
        const unsigned char first = t_[0].byte;
        if (first == ' ')
            fail(t_[0].column, "a blank before the formula; it begins with '(', or is a single letter or number");
        int root;
        if (first == '(') {
            root = group();
        } else if (is_letter(first) || in_number(first)) {
            root = leaf();
            // A superscript makes a second token, so z² is refused here while (z²) is accepted.
            if (more() && is_superscript(peek()))
                fail(col(), "a superscript outside parentheses; more than one token needs enclosing parentheses");
        } else {
            // What arrives here is a ')', an operator or a superscript, and operand fails on each
            // with its own message.
            root = operand(0);
        }
        if (more()) {
            const bool group = first == '(';
            if (peek() == ' ')
                fail(col(), group ? "a blank after the outermost group; the formula ends with its ')'"
                                  : "a blank after the formula");
            if (peek() == ')') fail(col(), "')' has no matching '('");
            fail(col(), std::string(group ? "text after the outermost group" : "several tokens without enclosing "
                                                                               "parentheses") +
                            "; every operation needs its own pair of parentheses");
        }
        return root;
    }

    Tree nodes;

private:
    bool more() const { return i_ < t_.size(); }
    unsigned char peek() const { return t_[i_].byte; }
    size_t col() const { return t_[i_].column; }
    void skip_blanks() {
        while (more() && peek() == ' ') ++i_;
    }
    // Returns an index rather than a pointer because a later push_back may move the nodes.
    // Children are added before their parent, so a parent's index is larger than theirs.
    int add(Node n) {
        nodes.push_back(std::move(n));
        return static_cast<int>(nodes.size()) - 1;
    }

    // Reads one letter or one whole number. The caller has already seen that the current byte is
    // one of the two, so a number has at least one byte.
    int leaf() {
        const size_t start = i_;
        if (is_letter(peek())) {
            ++i_;
            return add(Node{Node::Kind::Letter, shown(t_[start].byte), 0, -1, -1, t_[start].column, 0});
        }
        std::string digits;
        size_t points = 0;
        for (; more() && in_number(peek()); ++i_) {
            if (peek() == '.' && ++points == 2)
                fail(col(), "a number has at most one decimal point (1.2.5 would be read as 1.7)");
            digits.push_back(static_cast<char>(peek()));
        }
        // Digits on one side of the point are enough: .25 and 3. pass, and the point alone does
        // not.
        if (digits == ".") fail(t_[start].column, "a lone '.' is not a number; write 0 or a digit beside it");
        return add(Node{Node::Kind::Number, digits, 0, -1, -1, t_[start].column, 0});
    }

    // An operand where `open` began the group; `after` is the operator
    // just before it, if any.
    int operand(size_t open, unsigned char after = 0) {
        // The fault points at the '(' that lacks its partner, not at the end of the text, where
        // there is no character to mark.
        if (!more()) fail(t_[open].column, "'(' is never closed");
        const unsigned char ch = peek();
        int node;
        if (ch == '(') {
            node = group();
        } else if (is_letter(ch) || in_number(ch)) {
            node = leaf();
        } else if (ch == ')') {
            fail(col(), after ? quoted(shown(after)) + " has no operand on its right" : "')' has no matching '('");
        } else if (is_operator(ch)) {
            fail(col(), after ? "two operators in a row" : quoted(shown(ch)) + " where an operand belongs");
        } else {
            fail(col(), quoted(shown(ch)) + " belongs directly after its operand");
        }
        // No blanks are skipped before this test, so in (z ²) the sign is left for the group,
        // which refuses it as detached from its operand.
        if (more() && is_superscript(peek())) {
            const Node::Kind kind = peek() == kSquare ? Node::Kind::Square : Node::Kind::Cube;
            // The new node begins where its base begins, so a fault in z² used as an exponent is
            // marked at the z.
            const size_t column = nodes[static_cast<size_t>(node)].column;
            ++i_;
            // Only signs that touch are caught here: in ((z²)³) a ')' stands between the two, and
            // the inner group has already been read as one operand.
            if (more() && is_superscript(peek()))
                fail(col(), "two superscripts in a row look like one exponent (z²³ reads as z to the 23rd) but "
                            "mean the one of the other, as ((z²)³)");
            node = add(Node{kind, "", 0, node, -1, column, 0});
        }
        return node;
    }

    // Reads from '(' through its ')'. It and operand call each other for nested groups; the
    // recursion stays shallow because analyse refuses overlong texts before parsing.
    int group() {
        const size_t open = i_;
        ++i_;
        skip_blanks();
        if (!more()) fail(t_[open].column, "'(' is never closed");
        if (peek() == ')') fail(col(), "an empty group; write an operand or an operation between '(' and ')'");
        // A '-' straight after '(' is a negation, elsewhere a subtraction. The operand takes its
        // superscript along, so (-z²) negates the square. (--z) fails in operand as two operators
        // in a row.
        if (peek() == '-') {
            const size_t minus = col();
            ++i_;
            skip_blanks();
            const int a = operand(open, '-');
            close(open, "a negation holds one operand: (-z)");
            return add(Node{Node::Kind::Negate, "", 0, a, -1, t_[open].column, minus});
        }
        if (is_operator(peek()))
            fail(col(), quoted(shown(peek())) + " has no operand on its left; only '-' may begin a group, to negate "
                        "its operand");
        const int a = operand(open);
        skip_blanks();
        if (!more()) fail(t_[open].column, "'(' is never closed");
        if (peek() == ')') {
            ++i_;
            // One operand in parentheses adds no node, so ((z)) and z give the same tree, and the
            // column stays that of the inner text.
            return a;
        }
        if (!is_operator(peek())) {
            if (is_superscript(peek())) fail(col(), quoted(shown(peek())) + " belongs directly after its operand");
            fail(col(), "two operands with no operator between them");
        }
        const unsigned char op = peek();
        ++i_;
        skip_blanks();
        const int b = operand(open, op);
        close(open, "more than two operands in one group; every operation needs its own pair of parentheses");
        return add(Node{Node::Kind::Binary, "", op, a, b, t_[open].column, 0});
    }

    // Consumes the ')' that ends a group, or throws. The caller supplies the wording for a further
    // operand, which differs between a negation and a binary operation.
    void close(size_t open, const char* more_operands) {
        skip_blanks();
        if (!more()) fail(t_[open].column, "'(' is never closed");
        if (peek() == ')') {
            ++i_;
            return;
        }
        if (is_operator(peek()))
            fail(col(), "a second operator in one group; formulas have no precedence: every operation needs "
                        "its own pair of parentheses");
        if (is_superscript(peek())) fail(col(), quoted(shown(peek())) + " belongs directly after its operand");
        fail(col(), more_operands);
    }

    const std::vector<Char>& t_;
    size_t i_ = 0;
};

enum class Type { Real, Imaginary, Complex };

// Tells what a subtree's value can be whatever z and c are. Complex means that neither of the
// narrower types could be shown, so an exponent accepted on this basis is certainly real.
Type type_of(const Tree& t, int n) {
    const Node& node = t[static_cast<size_t>(n)];
    switch (node.kind) {
        case Node::Kind::Number: return Type::Real;
        case Node::Kind::Letter:
            switch (tavrin_decode(static_cast<unsigned char>(node.text[0]))) {
                case TAVRIN_SYM_Z_RE:
                case TAVRIN_SYM_C_RE:
                case TAVRIN_SYM_POWER: return Type::Real;
                case TAVRIN_SYM_I:
                case TAVRIN_SYM_Z_IM:
                case TAVRIN_SYM_C_IM: return Type::Imaginary;
                default: return Type::Complex;
            }
        case Node::Kind::Negate: return type_of(t, node.a);
        case Node::Kind::Square: {
            const Type a = type_of(t, node.a);
            // An imaginary value squared is real, as i² is -1; cubed it is imaginary again, as i³
            // is -i.
            return a == Type::Complex ? a : Type::Real;
        }
        case Node::Kind::Cube: return type_of(t, node.a);
        case Node::Kind::Binary: {
            const Type a = type_of(t, node.a), b = type_of(t, node.b);
            // A power counts as complex even with real operands, because a negative base can leave
            // the real line: -1 to the power 0.5 is i. So (z^(2^n)) is refused.
            if (a == Type::Complex || b == Type::Complex || node.op == '^') return Type::Complex;
            // Sums keep a type both sides share, and a mixed one such as (i+2) is complex. For
            // products and quotients, equal types give a real value, (i*i) being -1, and mixed
            // ones an imaginary value, as (2*i).
            if (node.op == '+' || node.op == '-') return a == b ? a : Type::Complex;
            return a == b ? Type::Real : Type::Imaginary;
        }
    }
    return Type::Complex;
}

// Walks the tree in the module's order of evaluation, as the prepared
// postfix text runs: operands, then their operator.
class Meaning {
public:
    Meaning(Analysis& an) : an_(an) {}

    // `below` counts the left operands already computed and waiting when this node starts. In
    // (z*(-c)) the negation is walked with 1 and refused; in ((-z)+c) it is walked with 0 and
    // allowed.
    void walk(int n, int below) {
        const Node& node = an_.tree[static_cast<size_t>(n)];
        switch (node.kind) {
            case Node::Kind::Letter: step(FormulaStep::Kind::Letter, node.text, n); break;
            case Node::Kind::Number:
                // For (2+(3*z)) the step before 3 is the number 2, so the two would merge. In
                // ((2*z)+3) the steps z and * come between them.
                if (last_number_ >= 0) {
                    const std::string& before = an_.tree[static_cast<size_t>(last_number_)].text;
                    found(node.column,
                          "the numbers " + before + " and " + node.text +
                              " stand side by side once each operator has moved behind its operands, and are read "
                              "as one number, " + before + node.text,
                          Analysis::Meaning::Merged, last_number_, n);
                }
                step(FormulaStep::Kind::Number, node.text, n);
                break;
            case Node::Kind::Binary:
                walk(node.a, below);
                walk(node.b, below + 1);
                // Checked after both operands are walked, so the exponent's inner faults are
                // already recorded; this one begins no further right than they do and can replace
                // them.
                if (node.op == '^' && type_of(an_.tree, node.b) != Type::Real)
                    found(an_.tree[static_cast<size_t>(node.b)].column,
                          type_of(an_.tree, node.b) == Type::Imaginary
                              ? "an imaginary exponent: the power uses only the real part of its exponent, which "
                                "is 0 here, so this would be 1"
                              : "an exponent that may be complex: the power uses only its real part; write a real "
                                "exponent (numbers, n, x the real part of z, a the real part of c)",
                          Analysis::Meaning::Exponent, n, -1);
                step(FormulaStep::Kind::Operator, shown(node.op), n);
                break;
            case Node::Kind::Negate:
                walk(node.a, below);
                if (below > 0)
                    found(node.op_column,
                          "a negation inside the right operand of an operation: a negation subtracts from "
                          "nothing, so here it would subtract from the value before it; write the subtraction "
                          "itself",
                          Analysis::Meaning::Negation, n, -1);
                step(FormulaStep::Kind::Negate, "-", n);
                break;
            case Node::Kind::Square: walk(node.a, below); step(FormulaStep::Kind::Square, shown(kSquare), n); break;
            case Node::Kind::Cube: walk(node.a, below); step(FormulaStep::Kind::Cube, shown(kCube), n); break;
        }
    }

private:
    void step(FormulaStep::Kind kind, const std::string& text, int n) {
        std::string bytes = text;
        // shown gives ² and ³ in UTF-8, two bytes each, but a step carries the module's single
        // byte.
        if (kind == FormulaStep::Kind::Square) bytes = std::string(1, static_cast<char>(kSquare));
        if (kind == FormulaStep::Kind::Cube) bytes = std::string(1, static_cast<char>(kCube));
        an_.steps.push_back(FormulaStep{kind, bytes});
        // Any step that is not a number clears the memory, so only numbers in directly successive
        // steps are reported.
        last_number_ = kind == FormulaStep::Kind::Number ? n : -1;
    }

    void found(size_t column, std::string message, Analysis::Meaning what, int at, int other) {
        // Faults are met in evaluation order, not text order. In (z^(c*(-z))) the negation at
        // column 8 is found first, then the complex exponent at column 4 replaces it. On equal
        // columns the earlier finding stays.
        if (an_.fault && an_.fault->column <= column) return;
        an_.fault = Fault{column, std::move(message)};
        an_.meaning = what;
        // For merged numbers `at` is the earlier and `other` the later one. For an exponent `at`
        // is the power itself, not its right operand.
        an_.at = at;
        an_.other = other;
    }

    Analysis& an_;
    int last_number_ = -1;
};

}  // namespace

Analysis analyse(const std::vector<Char>& text) {
    Analysis an;
    if (text.size() > TAVRIN_FORMULA_MAX) {
        // The column is that of the first byte beyond the limit, which exists because the text is
        // longer than the limit.
        an.fault = Fault{text[TAVRIN_FORMULA_MAX].column,
                         "the formula is " + std::to_string(text.size()) + " bytes long (² and ³ count one byte); "
                         "at most " + std::to_string(TAVRIN_FORMULA_MAX) + " fit"};
        an.structural = true;
        return an;
    }
    Parser parser(text);
    try {
        an.root = parser.formula();
    } catch (const ParseFault& f) {
        // The nodes read before the fault stay behind in the parser: a structural fault leaves the
        // tree empty and the root at -1.
        an.fault = f.fault;
        an.structural = true;
        return an;
    }
    // The tree must be in place before the walk, since Meaning reads it through its reference to
    // `an`.
    an.tree = std::move(parser.nodes);
    Meaning walker(an);
    walker.walk(an.root, 0);
    // The walk goes on past a fault to find the leftmost, so it has filled in steps that no caller
    // may take for a valid formula.
    if (an.fault) an.steps.clear();
    return an;
}

}  // namespace tavrin::host::formula_tree
