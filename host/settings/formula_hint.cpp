#include "settings/formula_hint.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "settings/formula_tree.h"

namespace tavrin::host {

namespace {

using namespace formula_tree;

// The hint when no mend of the text itself passes.
constexpr const char* kExample = "((z*z)+c)";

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

// A number as typed, exactly: units / 10^scale. Texts of more digits than
// fit are not read (no mend is made of them).
struct Decimal {
    __int128 units = 0;
    int scale = 0;
};

constexpr int kMostDigits = 36;  // 10^36 < 2^127 / 10

__int128 power_of_ten(int n) {
    __int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

std::optional<Decimal> decimal_of(const std::string& digits) {
    Decimal d;
    int count = 0;
    bool fraction = false;
    for (char ch : digits) {
        if (ch == '.') {
            fraction = true;
            continue;
        }
        if (++count > kMostDigits) return std::nullopt;
        d.units = d.units * 10 + (ch - '0');
        d.scale += fraction;
    }
    return d;
}

int digits_of(__int128 v) {
    int n = 1;
    for (v = v < 0 ? -v : v; v >= 10; v /= 10) ++n;
    return n;
}

// Both at the larger scale, where that fits.
bool aligned(Decimal& x, Decimal& y) {
    Decimal& low = x.scale < y.scale ? x : y;
    const int by = (x.scale < y.scale ? y.scale : x.scale) - low.scale;
    if (digits_of(low.units) + by > kMostDigits) return false;
    low.units *= power_of_ten(by);
    low.scale += by;
    return true;
}

// The exact result of x op y, where it is a decimal of bounded length.
std::optional<Decimal> exactly(Decimal x, Decimal y, unsigned char op) {
    if (op == '+' || op == '-') {
        if (!aligned(x, y)) return std::nullopt;
        return Decimal{op == '+' ? x.units + y.units : x.units - y.units, x.scale};
    }
    if (op == '*') {
        if (digits_of(x.units) + digits_of(y.units) > kMostDigits) return std::nullopt;
        return Decimal{x.units * y.units, x.scale + y.scale};
    }
    // x / y ends once scaled up by some power of ten, or never.
    if (y.units == 0) return std::nullopt;
    for (int extra = 0; digits_of(x.units) + extra <= kMostDigits; ++extra) {
        const __int128 top = x.units * power_of_ten(extra);
        if (top % y.units == 0) {
            // top / y.units / 10^(x.scale + extra - y.scale)
            Decimal q{top / y.units, x.scale + extra - y.scale};
            for (; q.scale < 0; ++q.scale) {
                if (digits_of(q.units) >= kMostDigits) return std::nullopt;
                q.units *= 10;
            }
            return q;
        }
    }
    return std::nullopt;
}

// Plain digits of |d|, without zeros that say nothing.
std::string text_of(Decimal d) {
    __int128 v = d.units < 0 ? -d.units : d.units;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v > 0);
    if (d.scale > 0) {
        if (static_cast<int>(digits.size()) <= d.scale)
            digits.insert(0, static_cast<size_t>(d.scale + 1) - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(d.scale), 1, '.');
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    return digits;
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
            // Only where the result is exact: a mend puts no other value in
            // the numbers' place.
            const unsigned char op = tree[static_cast<size_t>(p)].op;
            const std::optional<Decimal> x = decimal_of(tree[static_cast<size_t>(an.at)].text);
            const std::optional<Decimal> y = decimal_of(tree[static_cast<size_t>(an.other)].text);
            const std::optional<Decimal> r = x && y ? exactly(*x, *y, op) : std::nullopt;
            if (r) {
                Tree t = tree;
                const Node number{Node::Kind::Number, text_of(*r), 0, -1, -1, 0, 0};
                if (r->units < 0) {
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

// A number in exponent form, `digits` (with at most one point) times ten
// to `exponent`, written out as plain decimal digits of the same value;
// nullopt where that is longer than a formula may be.
std::optional<std::string> written_out(const std::string& digits, long exponent) {
    const size_t point = digits.find('.');
    std::string all = digits;
    if (point != std::string::npos) all.erase(point, 1);
    const long before = static_cast<long>(point == std::string::npos ? digits.size() : point) + exponent;
    const long limit = TAVRIN_FORMULA_MAX;
    if (before > limit || before < -limit) return std::nullopt;
    // Appended: GCC 12 misreads a literal + std::string here.
    std::string text;
    if (before <= 0) {
        text.append("0.").append(static_cast<size_t>(-before), '0').append(all);
    } else if (static_cast<size_t>(before) >= all.size()) {
        text.append(all).append(static_cast<size_t>(before) - all.size(), '0');
    } else {
        text.append(all, 0, static_cast<size_t>(before)).append(".").append(all, static_cast<size_t>(before));
    }
    // Leading zeros of the whole part and trailing zeros of the fraction
    // say nothing.
    while (text.size() > 1 && text[0] == '0' && text[1] != '.') text.erase(0, 1);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    if (text.empty()) text.push_back('0');
    if (text.size() > TAVRIN_FORMULA_MAX) return std::nullopt;
    return text;
}

// The typed text as the person probably meant it, in the language's bytes;
// nullopt where that cannot keep every number's value.
std::optional<std::vector<Char>> meant(std::string_view typed) {
    const std::vector<TypedChar> chars = typed_chars(typed);
    std::vector<Char> out;
    for (size_t k = 0; k < chars.size(); ++k) {
        const TypedChar& ch = chars[k];
        if (ch.byte != 0) {
            out.push_back(Char{ch.byte, ch.column});
            continue;
        }
        // 1e5, 2.5E-3: the number after a run of digits, written out.
        if ((ch.text == "e" || ch.text == "E") && !out.empty() && in_number(out.back().byte)) {
            size_t j = k + 1;
            const bool negative = j < chars.size() && chars[j].text == "-";
            if (j < chars.size() && (chars[j].text == "-" || chars[j].text == "+")) ++j;
            long exponent = 0;
            size_t digits = 0;
            for (; j < chars.size() && chars[j].text.size() == 1 && std::isdigit(static_cast<unsigned char>(chars[j].text[0]));
                 ++j, ++digits)
                exponent = std::min(exponent * 10 + (chars[j].text[0] - '0'), 100000L);
            if (digits > 0) {
                size_t start = out.size();
                while (start > 0 && in_number(out[start - 1].byte)) --start;
                std::string mantissa;
                for (size_t i = start; i < out.size(); ++i) mantissa.push_back(static_cast<char>(out[i].byte));
                const std::optional<std::string> plain =
                    mantissa.find('.') == mantissa.rfind('.') ? written_out(mantissa, negative ? -exponent : exponent)
                                                              : std::nullopt;
                if (!plain) return std::nullopt;
                const size_t column = out[start].column;
                out.resize(start);
                for (char d : *plain) out.push_back(Char{static_cast<unsigned char>(d), column});
                k = j - 1;
                continue;
            }
        }
        if (const std::optional<unsigned char> in = stand_in(ch.text)) {
            out.push_back(Char{*in, ch.column});
        } else if (is_other_blank(ch.code_point)) {
            out.push_back(Char{' ', ch.column});
        } else if (!is_invisible(ch.code_point) && !out.empty() && in_number(out.back().byte) &&
                   k + 1 < chars.size() && in_number(chars[k + 1].byte)) {
            // Left out, it would join two numbers into one: 1,5 is not 15.
            out.push_back(Char{' ', ch.column});
        }
    }
    return out;
}

}  // namespace

std::string formula_hint(std::string_view typed) {
    const std::optional<std::vector<Char>> text = meant(typed);
    return text ? hint_for(*text) : kExample;
}

}  // namespace tavrin::host
