// Turning a fully parenthesised formula into postfix form, in place in
// `form`.
//
// Each pass rewrites the innermost groups: their parentheses become blanks
// and their operator moves to the end, just before the closing blank. A
// table of token lengths lets every scan step over number runs and over
// groups rewritten in earlier passes as wholes. Blanks go at the end.
#include <cstring>

#include "formula/formula_internal.h"

namespace tavrin::formula_detail {
namespace {

bool is_operator(char ch) { return tavrin_is_binary_operation(tavrin_decode(static_cast<unsigned char>(ch))) != 0; }

// Length of the token that starts at each position: the rest of the number
// run there, 1 for any other character, the whole group once rewritten.
using TokenLengths = int32_t[kFormBytes];

void measure_tokens(int32_t length, TokenLengths& token) {
    for (int32_t p = 0; p < length; ++p) {
        int32_t run = 0;
        while (p + run < length && is_number_char(static_cast<unsigned char>(form[p + run]))) ++run;
        token[p] = run == 0 ? 1 : run;
    }
}

void rewrite_group(int32_t a, int32_t b, TokenLengths& token) {
    form[a] = ' ';
    form[b] = ' ';
    token[a] = b - a + 1;
    int32_t j = a + 1;
    while (j < b && !is_operator(form[j])) j += token[j];
    if (j >= b) return;  // no operator: the content stays as it is
    const char op = form[j];
    std::memmove(&form[j], &form[j + 1], static_cast<size_t>(b - 1 - j));
    form[b - 1] = op;
}

// One pass; returns how many groups it rewrote.
int32_t rewrite_innermost_groups(int32_t length, TokenLengths& token) {
    int32_t rewritten = 0;
    int32_t open = -1;
    for (int32_t i = 0; i < length; i += token[i]) {
        const tavrin_symbol s = tavrin_decode(static_cast<unsigned char>(form[i]));
        if (s == TAVRIN_SYM_OPEN) {
            open = i;
        } else if (s == TAVRIN_SYM_CLOSE && open >= 0) {
            rewrite_group(open, i, token);
            open = -1;
            ++rewritten;
        }
    }
    return rewritten;
}

void remove_blanks(int32_t length) {
    for (int32_t p = 0; p < length; ++p) {
        while (form[p] == ' ') {
            std::memmove(&form[p], &form[p + 1], static_cast<size_t>(length - 1 - p));
            form[length - 1] = '\0';
            --length;
        }
    }
}

}  // namespace

bool prepare_form(const char* text) {
    // Byte by byte, so that nothing past the NUL is ever read: a host may
    // keep no more room after the text than its NUL.
    size_t size = 0;
    while (size < TAVRIN_FORMULA_ROOM && text[size] != '\0') ++size;
    if (size > kLongestText) return false;
    const auto length = static_cast<int32_t>(size);

    std::memcpy(form, text, size);
    form[length] = '\0';
    form[length + 1] = '\0';  // the evaluator looks one byte past a closing number

    TokenLengths token;
    measure_tokens(length, token);
    // A text that never closes into one group (tokens outside the outermost
    // pair, parentheses that do not pair) stops at the first pass that finds
    // nothing to rewrite; it is then used as it stands.
    if (length > 0) {
        while (token[0] < length && rewrite_innermost_groups(length, token) > 0) {
        }
    }
    remove_blanks(length);
    return true;
}

}  // namespace tavrin::formula_detail
