#include "settings/formula_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include "settings/value_parsing.h"
#include "tavrin.h"
#include "tavrin_formula.h"

namespace tavrin::host {

namespace {

constexpr unsigned char kSquare = TAVRIN_SQUARE_SIGN;
constexpr unsigned char kCube = TAVRIN_CUBE_SIGN;
// The hint when no mend of the text itself passes.
constexpr const char* kExample = "((z*z)+c)";

// The module's own decoder says which bytes the language has.
bool in_number(unsigned char ch) { return tavrin_is_number_byte(ch) != 0; }
bool is_letter(unsigned char ch) { return tavrin_is_operand(tavrin_decode(ch)) != 0; }
bool is_operator(unsigned char ch) { return tavrin_is_binary_operation(tavrin_decode(ch)) != 0; }
bool is_superscript(unsigned char ch) { return tavrin_is_sign(tavrin_decode(ch)) != 0; }
bool in_language(unsigned char ch) {
    return tavrin_decode(ch) != TAVRIN_SYM_NONE;
}

// One typed character: the byte it becomes and where it started.
struct Char {
    unsigned char byte;
    size_t column;
};

std::vector<Char> chars_of(std::string_view bytes) {
    std::vector<Char> text;
    for (size_t i = 0; i < bytes.size(); ++i) text.push_back(Char{static_cast<unsigned char>(bytes[i]), i + 1});
    return text;
}

// 'text', built by appending (GCC 12 misreads "'" + std::string).
std::string quoted(std::string_view text) {
    std::string s(1, '\'');
    s.append(text);
    s.push_back('\'');
    return s;
}

std::string shown(unsigned char ch) {
    if (ch == kSquare) return "²";
    if (ch == kCube) return "³";
    return std::string(1, static_cast<char>(ch));
}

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

[[noreturn]] void fail(size_t column, std::string message) { throw ParseFault{Fault{column, std::move(message)}}; }

// The recursive descent of the grammar in the header: the first fault by
// position, or the tree.
class Parser {
public:
    explicit Parser(const std::vector<Char>& text) : t_(text) {}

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
            if (more() && is_superscript(peek()))
                fail(col(), "a superscript outside parentheses; more than one token needs enclosing parentheses");
        } else {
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
    int add(Node n) {
        nodes.push_back(std::move(n));
        return static_cast<int>(nodes.size()) - 1;
    }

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
        if (digits == ".") fail(t_[start].column, "a lone '.' is not a number; write 0 or a digit beside it");
        return add(Node{Node::Kind::Number, digits, 0, -1, -1, t_[start].column, 0});
    }

    // An operand where `open` began the group; `after` is the operator
    // just before it, if any.
    int operand(size_t open, unsigned char after = 0) {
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
        if (more() && is_superscript(peek())) {
            const Node::Kind kind = peek() == kSquare ? Node::Kind::Square : Node::Kind::Cube;
            const size_t column = nodes[static_cast<size_t>(node)].column;
            ++i_;
            if (more() && is_superscript(peek()))
                fail(col(), "two superscripts in a row look like one exponent (z²³ reads as z to the 23rd) but "
                            "mean the one of the other, as ((z²)³)");
            node = add(Node{kind, "", 0, node, -1, column, 0});
        }
        return node;
    }

    int group() {
        const size_t open = i_;
        ++i_;
        skip_blanks();
        if (!more()) fail(t_[open].column, "'(' is never closed");
        if (peek() == ')') fail(col(), "an empty group; write an operand or an operation between '(' and ')'");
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
            return a == Type::Complex ? a : Type::Real;
        }
        case Node::Kind::Cube: return type_of(t, node.a);
        case Node::Kind::Binary: {
            const Type a = type_of(t, node.a), b = type_of(t, node.b);
            if (a == Type::Complex || b == Type::Complex || node.op == '^') return Type::Complex;
            if (node.op == '+' || node.op == '-') return a == b ? a : Type::Complex;
            return a == b ? Type::Real : Type::Imaginary;
        }
    }
    return Type::Complex;
}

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

// Walks the tree in the module's order of evaluation, as the prepared
// postfix text runs: operands, then their operator.
class Meaning {
public:
    Meaning(Analysis& an) : an_(an) {}

    void walk(int n, int below) {
        const Node& node = an_.tree[static_cast<size_t>(n)];
        switch (node.kind) {
            case Node::Kind::Letter: step(FormulaStep::Kind::Letter, node.text, n); break;
            case Node::Kind::Number:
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
        if (kind == FormulaStep::Kind::Square) bytes = std::string(1, static_cast<char>(kSquare));
        if (kind == FormulaStep::Kind::Cube) bytes = std::string(1, static_cast<char>(kCube));
        an_.steps.push_back(FormulaStep{kind, bytes});
        last_number_ = kind == FormulaStep::Kind::Number ? n : -1;
    }

    void found(size_t column, std::string message, Analysis::Meaning what, int at, int other) {
        if (an_.fault && an_.fault->column <= column) return;
        an_.fault = Fault{column, std::move(message)};
        an_.meaning = what;
        an_.at = at;
        an_.other = other;
    }

    Analysis& an_;
    int last_number_ = -1;
};

Analysis analyse(const std::vector<Char>& text) {
    Analysis an;
    if (text.size() > TAVRIN_FORMULA_MAX) {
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
        an.fault = f.fault;
        an.structural = true;
        return an;
    }
    an.tree = std::move(parser.nodes);
    Meaning walker(an);
    walker.walk(an.root, 0);
    if (an.fault) an.steps.clear();
    return an;
}

// ---- Hints: a mended text that passes the check -------------------------

// Fully parenthesised, appended to `out`.
void print(const Tree& t, int n, std::string& out) {
    const Node& node = t[static_cast<size_t>(n)];
    switch (node.kind) {
        case Node::Kind::Letter:
        case Node::Kind::Number: out += node.text; return;
        case Node::Kind::Binary:
            out.push_back('(');
            print(t, node.a, out);
            out.push_back(static_cast<char>(node.op));
            print(t, node.b, out);
            out.push_back(')');
            return;
        case Node::Kind::Negate:
            out += "(-";
            print(t, node.a, out);
            out.push_back(')');
            return;
        case Node::Kind::Square:
        case Node::Kind::Cube: {
            const Node& inner = t[static_cast<size_t>(node.a)];
            const bool wrap = inner.kind == Node::Kind::Square || inner.kind == Node::Kind::Cube;
            if (wrap) out.push_back('(');
            print(t, node.a, out);
            if (wrap) out.push_back(')');
            out.push_back(static_cast<char>(node.kind == Node::Kind::Square ? kSquare : kCube));
            return;
        }
    }
}

// A lone operand with a superscript needs the enclosing pair.
std::string print_formula(const Tree& t, int root) {
    const Node& node = t[static_cast<size_t>(root)];
    const bool wrap = node.kind == Node::Kind::Square || node.kind == Node::Kind::Cube;
    std::string out;
    if (wrap) out.push_back('(');
    print(t, root, out);
    if (wrap) out.push_back(')');
    return out;
}

// Reads the text as a person probably meant it: the usual precedence, a
// product where two operands meet, a missing ')' at the end closed, extra
// points of a number dropped. Builds a tree to print fully parenthesised.
class Mender {
public:
    explicit Mender(const std::vector<Char>& text) : t_(text) {}

    std::optional<std::string> mend() {
        try {
            const int root = sum();
            while (peek() == ')') ++i_;
            if (peek() != 0) return std::nullopt;
            return print_formula(nodes_, root);
        } catch (const ParseFault&) {
            return std::nullopt;
        }
    }

private:
    unsigned char peek() {
        while (i_ < t_.size() && t_[i_].byte == ' ') ++i_;
        return i_ < t_.size() ? t_[i_].byte : 0;
    }
    int add(Node n) {
        nodes_.push_back(std::move(n));
        return static_cast<int>(nodes_.size()) - 1;
    }
    int binary(unsigned char op, int a, int b) { return add(Node{Node::Kind::Binary, "", op, a, b, 0, 0}); }

    int sum() {
        int a = product();
        while (peek() == '+' || peek() == '-') {
            const unsigned char op = t_[i_++].byte;
            a = binary(op, a, product());
        }
        return a;
    }
    int product() {
        int a = unary();
        for (;;) {
            const unsigned char ch = peek();
            if (ch == '*' || ch == '/') {
                ++i_;
                a = binary(ch, a, unary());
            } else if (ch == '(' || is_letter(ch) || in_number(ch)) {
                a = binary('*', a, unary());
            } else {
                return a;
            }
        }
    }
    int unary() {
        if (peek() == '-') {
            ++i_;
            return add(Node{Node::Kind::Negate, "", 0, unary(), -1, 0, 0});
        }
        if (peek() == '+') {
            ++i_;
            return unary();
        }
        const int base = postfix();
        if (peek() == '^') {
            ++i_;
            return binary('^', base, unary());
        }
        return base;
    }
    int postfix() {
        int a = primary();
        while (is_superscript(peek())) {
            const Node::Kind kind = t_[i_++].byte == kSquare ? Node::Kind::Square : Node::Kind::Cube;
            a = add(Node{kind, "", 0, a, -1, 0, 0});
        }
        return a;
    }
    int primary() {
        const unsigned char ch = peek();
        if (is_letter(ch)) return add(Node{Node::Kind::Letter, shown(t_[i_++].byte), 0, -1, -1, 0, 0});
        if (in_number(ch)) {
            std::string digits;
            bool point = false;
            for (; i_ < t_.size() && in_number(t_[i_].byte); ++i_) {
                if (t_[i_].byte == '.' && std::exchange(point, true)) continue;
                digits.push_back(static_cast<char>(t_[i_].byte));
            }
            if (digits == ".") fail(0, "");
            return add(Node{Node::Kind::Number, digits, 0, -1, -1, 0, 0});
        }
        if (ch == '(') {
            ++i_;
            if (peek() == ')') fail(0, "");
            const int inner = sum();
            if (peek() == ')') ++i_;
            else if (peek() != 0) fail(0, "");
            return inner;
        }
        fail(0, "");
    }

    const std::vector<Char>& t_;
    size_t i_ = 0;
    Tree nodes_;
};

int parent_of(const Tree& t, int n) {
    for (size_t p = 0; p < t.size(); ++p)
        if (t[p].a == n || t[p].b == n) return static_cast<int>(p);
    return -1;
}

bool commutes(unsigned char op) { return op == '+' || op == '*'; }

// The module's own reading of a number run, digit by digit.
double number_value(const std::string& digits) {
    double value = 0.0, weight = 0.0;
    for (char ch : digits) {
        if (ch == '.') {
            weight = 0.1;
        } else if (weight == 0.0) {
            value = value * 10.0 + (ch - '0');
        } else {
            value = value + weight * (ch - '0');
            weight = weight * 0.1;
        }
    }
    return value;
}

// Texts one mend away from a text whose fault lies in its meaning.
std::vector<std::string> mends(const Analysis& an) {
    std::vector<std::string> out;
    auto emit = [&](const Tree& t) { out.push_back(print_formula(t, an.root)); };
    auto swapped = [&](int q) {
        Tree t = an.tree;
        std::swap(t[static_cast<size_t>(q)].a, t[static_cast<size_t>(q)].b);
        emit(t);
    };
    const Tree& tree = an.tree;
    if (an.meaning == Analysis::Meaning::Merged) {
        // Swap a commuting operation on the way up from either number.
        std::set<int> tried;
        for (int from : {an.at, an.other})
            for (int q = parent_of(tree, from); q >= 0; q = parent_of(tree, q))
                if (tree[static_cast<size_t>(q)].kind == Node::Kind::Binary &&
                    commutes(tree[static_cast<size_t>(q)].op) && tried.insert(q).second)
                    swapped(q);
        // Two plain numbers: their result.
        const int p = parent_of(tree, an.other);
        if (p >= 0 && tree[static_cast<size_t>(p)].a == an.at && tree[static_cast<size_t>(p)].b == an.other &&
            tree[static_cast<size_t>(p)].op != '^') {
            const unsigned char op = tree[static_cast<size_t>(p)].op;
            const double x = number_value(tree[static_cast<size_t>(an.at)].text);
            const double y = number_value(tree[static_cast<size_t>(an.other)].text);
            const double r = op == '+' ? x + y : op == '-' ? x - y : op == '*' ? x * y : x / y;
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", std::fabs(r));
            if (std::isfinite(r) && std::strchr(text, 'e') == nullptr) {
                Tree t = tree;
                const Node number{Node::Kind::Number, text, 0, -1, -1, 0, 0};
                if (r < 0) {
                    t.push_back(number);
                    t[static_cast<size_t>(p)] =
                        Node{Node::Kind::Negate, "", 0, static_cast<int>(t.size()) - 1, -1, 0, 0};
                } else {
                    t[static_cast<size_t>(p)] = number;
                }
                emit(t);
            }
        }
    } else if (an.meaning == Analysis::Meaning::Negation) {
        // Fold the negation into the operation around it.
        const int n = an.at, q = parent_of(tree, n);
        const int y = tree[static_cast<size_t>(n)].a;
        if (q >= 0) {
            const Node up = tree[static_cast<size_t>(q)];
            Tree t = tree;
            const auto at = static_cast<size_t>(q);
            // The operation `op` of a and b, negated, in place of q.
            auto negated = [&](Node inner) {
                t.push_back(std::move(inner));
                t[at] = Node{Node::Kind::Negate, "", 0, static_cast<int>(t.size()) - 1, -1, 0, 0};
            };
            bool mended = true;
            if (up.kind == Node::Kind::Negate) {
                t[at] = tree[static_cast<size_t>(y)];
            } else if (up.kind == Node::Kind::Square) {
                t[at].a = y;
            } else if (up.kind == Node::Kind::Cube) {
                negated(Node{Node::Kind::Cube, "", 0, y, -1, 0, 0});
            } else if (up.b == n && (up.op == '+' || up.op == '-')) {
                t[at].op = up.op == '+' ? '-' : '+';
                t[at].b = y;
            } else if (up.b == n && (up.op == '*' || up.op == '/')) {
                negated(Node{Node::Kind::Binary, "", up.op, up.a, y, 0, 0});
            } else if (up.a == n && up.op == '+') {
                t[at].op = '-';
                t[at].a = up.b;
                t[at].b = y;
            } else if (up.a == n && up.op != '^') {
                negated(Node{Node::Kind::Binary, "", static_cast<unsigned char>(up.op == '-' ? '+' : up.op), y, up.b, 0, 0});
            } else {
                mended = false;
            }
            if (mended) emit(t);
        }
    } else if (an.meaning == Analysis::Meaning::Exponent) {
        // What the module computes: the real parts.
        Tree t = tree;
        std::vector<int> stack{tree[static_cast<size_t>(an.at)].b};
        while (!stack.empty()) {
            Node& node = t[static_cast<size_t>(stack.back())];
            stack.pop_back();
            if (node.kind == Node::Kind::Letter && node.text == "z") node.text = "x";
            if (node.kind == Node::Kind::Letter && node.text == "c") node.text = "a";
            if (node.a >= 0) stack.push_back(node.a);
            if (node.b >= 0) stack.push_back(node.b);
        }
        emit(t);
    }
    return out;
}

// A text that passes the check, as near the typed one as a few mends get.
std::string hint_for(const std::vector<Char>& text) {
    std::deque<std::string> queue;
    std::set<std::string> seen;
    auto offer = [&](const std::string& bytes) {
        if (seen.insert(bytes).second) queue.push_back(bytes);
    };
    // Mending reads recursively: only texts that could fit once their blanks go.
    if (text.size() <= 4 * TAVRIN_FORMULA_MAX)
        if (auto mended = Mender(text).mend()) offer(*mended);
    std::string typed;
    for (const Char& ch : text) typed.push_back(static_cast<char>(ch.byte));
    offer(typed);
    for (int budget = 40; !queue.empty() && budget > 0; --budget) {
        const std::string bytes = queue.front();
        queue.pop_front();
        const Analysis an = analyse(chars_of(bytes));
        if (!an.fault) return bytes;
        if (!an.structural)
            for (const std::string& next : mends(an)) offer(next);
    }
    return kExample;
}

// Characters a person may type for one of the language's: capitals of its
// letters, the multiplication signs and the minus sign.
std::optional<unsigned char> stand_in(std::string_view ch) {
    if (ch.size() == 1 && std::isupper(static_cast<unsigned char>(ch[0])) &&
        is_letter(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch[0])))))
        return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch[0])));
    if (ch == "×" || ch == "·") return '*';
    if (ch == "−") return '-';
    if (ch == "÷") return '/';
    return std::nullopt;
}

}  // namespace

CheckedFormula check_formula(std::string_view typed) {
    CheckedFormula result;
    std::vector<Char> text, mended;  // mended: strangers replaced or left out, for the hint
    std::optional<Fault> stranger;
    size_t column = 0;
    for (size_t i = 0; i < typed.size();) {
        ++column;
        const auto b = static_cast<unsigned char>(typed[i]);
        unsigned char byte = b;
        size_t length = 1;
        if (b == 0xC2 && i + 1 < typed.size() &&
            (static_cast<unsigned char>(typed[i + 1]) == 0xB2 || static_cast<unsigned char>(typed[i + 1]) == 0xB3)) {
            byte = static_cast<unsigned char>(typed[i + 1]) == 0xB2 ? kSquare : kCube;
            length = 2;
        } else if (b >= 0x80) {
            // Another UTF-8 character: show it whole in the message.
            while (i + length < typed.size() && (static_cast<unsigned char>(typed[i + length]) & 0xC0) == 0x80)
                ++length;
            byte = 0;
        }
        const std::string_view whole = typed.substr(i, length);
        i += length;
        if (byte == 0 || !in_language(byte)) {
            if (!stranger) {
                std::string message = quoted(excerpt(whole, 4)) +
                                      " is not part of the formula language; use z c x y a b i n, numbers, "
                                      "+ - * / ^, ² ³, parentheses and blanks";
                stranger = Fault{column, std::move(message)};
            }
            if (const auto in = stand_in(whole)) mended.push_back(Char{*in, column});
            continue;
        }
        text.push_back(Char{byte, column});
        mended.push_back(Char{byte, column});
    }
    for (const Char& ch : text) result.bytes.push_back(static_cast<char>(ch.byte));
    if (stranger) {
        result.problem = FormulaProblem{stranger->message, stranger->column, formula_to_utf8(hint_for(mended))};
        return result;
    }
    Analysis an = analyse(text);
    if (an.fault) {
        result.problem = FormulaProblem{an.fault->message, an.fault->column, formula_to_utf8(hint_for(text))};
        return result;
    }
    result.steps = std::move(an.steps);
    return result;
}

std::string formula_to_utf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == kSquare) out += "²";
        else if (b == kCube) out += "³";
        else out.push_back(ch);
    }
    return out;
}

std::string describe_problem(std::string_view typed, const FormulaProblem& problem, std::string_view place) {
    std::string message = std::string(place) + ": " + problem.message + " (at character " +
                          std::to_string(problem.column) + "); try " + problem.hint;
    // The caret line is only shown under a short text that prints as typed.
    const bool shown_whole = typed.size() <= 120 && excerpt(typed, 120) == typed;
    if (!shown_whole) return message;
    std::string caret(problem.column > 0 ? problem.column - 1 : 0, ' ');
    return message + "\n  " + std::string(typed) + "\n  " + caret + "^";
}

}  // namespace tavrin::host
