// The operations of the runtime fuzz target, listed once. An input's first
// byte selects one of them, modulo their count, in the order of this list:
// fuzz_runtime.cpp builds its table of operations from it (and checks at
// compile time that its entries follow it), and make_corpus.py reads it to
// give each operation's seeds their first byte. One X(name) per line.
#pragma once

// The position of an entry is its number, counted from 0. With the 79 entries here, byte 2 selects
// ac_minus, and so does byte 81, since 81 mod 79 is 2. Inserting, removing or moving an entry
// renumbers those after it, so saved inputs then run other operations. Appending keeps bytes 0 to
// 78 as they are but changes the modulus: byte 79, which wraps to real2complex now, would select
// the new entry. One byte reaches at most 256 entries. Each line but the last needs its trailing
// backslash, or the macro ends there.
#define KORVEL_FUZZ_OPERATIONS(X)                                                                  \
    X(real2complex)                                                                                \
    X(ac_plus)                                                                                     \
    X(ac_minus)                                                                                    \
    X(ac_abs)                                                                                      \
    X(real_ac_add)                                                                                 \
    X(ac_real_add)                                                                                 \
    X(ac_add)                                                                                      \
    X(real_ac_sub)                                                                                 \
    X(ac_real_sub)                                                                                 \
    X(ac_sub)                                                                                      \
    X(real_ac_mul)                                                                                 \
    X(ac_real_mul)                                                                                 \
    X(ac_mul)                                                                                      \
    X(ac_real_div)                                                                                 \
    X(real_ac_div)                                                                                 \
    X(ac_div)                                                                                      \
    X(ac_eq_neq)                                                                                   \
    X(real_ac_eq_neq)                                                                              \
    X(ac_real_eq_neq)                                                                              \
    X(ac_lt)                                                                                       \
    X(real_ac_lt)                                                                                  \
    X(ac_real_lt)                                                                                  \
    X(ac_le)                                                                                       \
    X(real_ac_le)                                                                                  \
    X(ac_real_le)                                                                                  \
    X(ac_gt)                                                                                       \
    X(real_ac_gt)                                                                                  \
    X(ac_real_gt)                                                                                  \
    X(ac_ge)                                                                                       \
    X(real_ac_ge)                                                                                  \
    X(ac_real_ge)                                                                                  \
    X(ac_sign)                                                                                     \
    X(ac_ceil)                                                                                     \
    X(ac_floor)                                                                                    \
    X(ac_round)                                                                                    \
    X(ac_trunc)                                                                                    \
    X(real_ac_fmin)                                                                                \
    X(ac_real_fmin)                                                                                \
    X(ac_fmin)                                                                                     \
    X(real_ac_fmax)                                                                                \
    X(ac_real_fmax)                                                                                \
    X(ac_fmax)                                                                                     \
    X(real_mod)                                                                                    \
    X(ac_mod)                                                                                      \
    X(phys_ac_mul)                                                                                 \
    X(phys_ac_div)                                                                                 \
    X(ac_sqrt)                                                                                     \
    X(ac_cbrt)                                                                                     \
    X(math_real_exp)                                                                               \
    X(ac_exp)                                                                                      \
    X(ac_log_n)                                                                                    \
    X(ac_log_base)                                                                                 \
    X(real_pow)                                                                                    \
    X(int_real_pow)                                                                                \
    X(ac_int_pow)                                                                                  \
    X(int_ac_pow)                                                                                  \
    X(real_ac_pow)                                                                                 \
    X(ac_real_pow)                                                                                 \
    X(ac_pow)                                                                                      \
    X(jac_ac_int_pow)                                                                              \
    X(jac_int_ac_pow)                                                                              \
    X(jac_real_ac_pow)                                                                             \
    X(jac_ac_real_pow)                                                                             \
    X(jac_ac_pow)                                                                                  \
    X(ac_sin)                                                                                      \
    X(ac_cos)                                                                                      \
    X(ac_tan)                                                                                      \
    X(ac_sh)                                                                                       \
    X(ac_ch)                                                                                       \
    X(ac_th)                                                                                       \
    X(ac_asin)                                                                                     \
    X(ac_acos)                                                                                     \
    X(ac_atan)                                                                                     \
    X(ac_ash)                                                                                      \
    X(ac_ach)                                                                                      \
    X(ac_ath)                                                                                      \
    X(real_ac_atan2)                                                                               \
    X(ac_real_atan2)                                                                               \
    X(ac_atan2)
