/*
 * Tavrin: the formula language, byte by byte.
 *
 * tavrin_decode() tells what one byte of a formula text means: a digit or
 * point of a number, an operand, an operation, or a grouping byte. The
 * module's evaluator and compiler read prepared (postfix) texts through it,
 * and a host can check a typed text against the same alphabet.
 *
 * Valid C (C11 or later) and C++; needs nothing but tavrin.h.
 */
#ifndef TAVRIN_FORMULA_H
#define TAVRIN_FORMULA_H

#include "tavrin.h"

/* Internal linkage in both languages: every includer has its own copy and
 * the module exports nothing for it. */
#ifdef __cplusplus
#  define TAVRIN_DECODER_INLINE static constexpr
#else
#  define TAVRIN_DECODER_INLINE static inline
#endif

typedef enum tavrin_symbol {
    TAVRIN_SYM_NONE = 0,  /* no meaning: skipped by the evaluator (NUL among them) */

    TAVRIN_SYM_DIGIT,     /* 0 to 9 */
    TAVRIN_SYM_POINT,     /* '.': a number's fraction follows */

    /* Operands: each pushes one complex value. */
    TAVRIN_SYM_Z,         /* 'z': z */
    TAVRIN_SYM_C,         /* 'c': c */
    TAVRIN_SYM_Z_RE,      /* 'x': (re z, 0) */
    TAVRIN_SYM_Z_IM,      /* 'y': (0, im z) */
    TAVRIN_SYM_C_RE,      /* 'a': (re c, 0) */
    TAVRIN_SYM_C_IM,      /* 'b': (0, im c) */
    TAVRIN_SYM_I,         /* 'i': (0, 1) */
    TAVRIN_SYM_POWER,     /* 'n': (power, 0), the request block's power */

    /* Operations of two operands A (pushed first) and B. */
    TAVRIN_SYM_ADD,       /* '+' */
    TAVRIN_SYM_SUBTRACT,  /* '-' */
    TAVRIN_SYM_MULTIPLY,  /* '*' */
    TAVRIN_SYM_DIVIDE,    /* '/' */
    TAVRIN_SYM_RAISE,     /* '^': A to the power re B */

    /* Operations of one operand. */
    TAVRIN_SYM_SQUARE,    /* TAVRIN_SQUARE_SIGN */
    TAVRIN_SYM_CUBE,      /* TAVRIN_CUBE_SIGN */

    /* Grouping: shape the typed text; no meaning once it is prepared. */
    TAVRIN_SYM_OPEN,      /* '(' */
    TAVRIN_SYM_CLOSE,     /* ')' */
    TAVRIN_SYM_BLANK      /* ' ' */
} tavrin_symbol;

TAVRIN_DECODER_INLINE tavrin_symbol tavrin_decode(unsigned char byte) {
    if (byte >= '0' && byte <= '9') return TAVRIN_SYM_DIGIT;
    switch (byte) {
        case '.': return TAVRIN_SYM_POINT;
        case 'z': return TAVRIN_SYM_Z;
        case 'c': return TAVRIN_SYM_C;
        case 'x': return TAVRIN_SYM_Z_RE;
        case 'y': return TAVRIN_SYM_Z_IM;
        case 'a': return TAVRIN_SYM_C_RE;
        case 'b': return TAVRIN_SYM_C_IM;
        case 'i': return TAVRIN_SYM_I;
        case 'n': return TAVRIN_SYM_POWER;
        case '+': return TAVRIN_SYM_ADD;
        case '-': return TAVRIN_SYM_SUBTRACT;
        case '*': return TAVRIN_SYM_MULTIPLY;
        case '/': return TAVRIN_SYM_DIVIDE;
        case '^': return TAVRIN_SYM_RAISE;
        case TAVRIN_SQUARE_SIGN: return TAVRIN_SYM_SQUARE;
        case TAVRIN_CUBE_SIGN: return TAVRIN_SYM_CUBE;
        case '(': return TAVRIN_SYM_OPEN;
        case ')': return TAVRIN_SYM_CLOSE;
        case ' ': return TAVRIN_SYM_BLANK;
        default: return TAVRIN_SYM_NONE;
    }
}

/* A digit or the point: part of a number. */
TAVRIN_DECODER_INLINE int tavrin_is_number_byte(unsigned char byte) {
    return tavrin_decode(byte) == TAVRIN_SYM_DIGIT || tavrin_decode(byte) == TAVRIN_SYM_POINT;
}

/* An operand: z, c, a part of one of them, i or the power. */
TAVRIN_DECODER_INLINE int tavrin_is_operand(tavrin_symbol s) {
    return s >= TAVRIN_SYM_Z && s <= TAVRIN_SYM_POWER;
}

/* An operation of two operands. */
TAVRIN_DECODER_INLINE int tavrin_is_binary_operation(tavrin_symbol s) {
    return s >= TAVRIN_SYM_ADD && s <= TAVRIN_SYM_RAISE;
}

/* The square or the cube sign. */
TAVRIN_DECODER_INLINE int tavrin_is_sign(tavrin_symbol s) {
    return s == TAVRIN_SYM_SQUARE || s == TAVRIN_SYM_CUBE;
}

#undef TAVRIN_DECODER_INLINE

#endif /* TAVRIN_FORMULA_H */
