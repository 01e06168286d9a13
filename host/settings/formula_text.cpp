#include "settings/formula_text.h"

#include <cstring>
#include <vector>

#include "settings/value_parsing.h"
#include "tavrin.h"

namespace tavrin::host {

namespace {

constexpr unsigned char kSquare = 178;
constexpr unsigned char kCube = 179;

bool in_language(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch != '\0' && std::strchr(".zcxyabin+-*/^() ", ch) != nullptr) ||
           ch == kSquare || ch == kCube;
}

bool in_number(unsigned char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; }

// One typed character: its bytes in the text and where it started.
struct Char {
    unsigned char byte;  // the byte it becomes
    size_t column;
};

FormulaProblem at(size_t column, std::string message) { return FormulaProblem{std::move(message), column}; }

std::optional<FormulaProblem> check_structure(std::string_view typed, const std::vector<Char>& text) {
    const size_t n = text.size();
    if (n == 0) return at(1, "the formula is empty; write one, e.g. ((z*z)+c)");
    if (n > TAVRIN_FORMULA_MAX)
        return at(text[TAVRIN_FORMULA_MAX].column, "the formula is " + std::to_string(n) +
                                              " bytes long (² and ³ count one byte); at most " +
                                              std::to_string(TAVRIN_FORMULA_MAX) + " fit");

    std::vector<size_t> open;
    size_t outer_close = n;  // where the group opened at position 0 closes
    for (size_t i = 0; i < n; ++i) {
        if (text[i].byte == '(') {
            open.push_back(i);
        } else if (text[i].byte == ')') {
            if (open.empty()) return at(text[i].column, "')' has no matching '('");
            if (open.back() == 0 && outer_close == n) outer_close = i;
            open.pop_back();
        }
    }
    if (!open.empty()) return at(text[open.front()].column, "'(' is never closed");

    bool one_token = n == 1 && text[0].byte != '(' && text[0].byte != ')';
    bool all_number = true;
    for (const Char& ch : text) all_number = all_number && in_number(ch.byte);
    if (one_token || all_number) return std::nullopt;

    // Wrapping the whole text in one more pair is the usual mend.
    const std::string wrapped = std::string("(").append(typed).append(")");
    if (text[0].byte == ' ')
        return at(text[0].column, "a blank before the outermost group; the formula must begin with '('");
    if (text[0].byte != '(') {
        size_t end = 1;
        while (in_number(text[0].byte) && end < n && in_number(text[end].byte)) ++end;
        return at(text[end].column, "several tokens without enclosing parentheses; every operation "
                                    "needs its own pair: write " + wrapped);
    }
    if (outer_close != n - 1) {
        const bool blank = text[outer_close + 1].byte == ' ';
        return at(text[outer_close + 1].column,
                  blank ? std::string("a blank after the outermost group; the formula must end with its ')'")
                        : "text after the outermost group; every operation needs its own pair: write " + wrapped);
    }
    return std::nullopt;
}

}  // namespace

CheckedFormula check_formula(std::string_view typed) {
    CheckedFormula result;
    std::vector<Char> text;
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
        if (byte == 0 || !in_language(byte)) {
            std::string message(1, '\'');
            message.append(excerpt(typed.substr(i, length), 4));
            message += "' is not part of the formula language; use z c x y a b i n, numbers, "
                       "+ - * / ^, ² ³, parentheses and blanks";
            result.problem = at(column, std::move(message));
            return result;
        }
        text.push_back(Char{byte, column});
        i += length;
    }
    result.problem = check_structure(typed, text);
    for (const Char& ch : text) result.bytes.push_back(static_cast<char>(ch.byte));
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
                          std::to_string(problem.column) + ")";
    // The caret line is only shown under a short text that prints as typed.
    const bool shown_whole = typed.size() <= 120 && excerpt(typed, 120) == typed;
    if (!shown_whole) return message;
    std::string caret(problem.column > 0 ? problem.column - 1 : 0, ' ');
    return message + "\n  " + std::string(typed) + "\n  " + caret + "^";
}

}  // namespace tavrin::host
