/* Thresholds shared by the runtime's source files (private to the runtime). */
#ifndef KORVEL_RUNTIME_AC_LIMITS_H
#define KORVEL_RUNTIME_AC_LIMITS_H

/* A part whose magnitude exceeds this is scaled out before squaring, in
 * ac_div and in the modulus: (1e150)^2 = 1e300, so a sum of two squares at
 * or below the threshold stays under DBL_MAX (about 1.8e308). Exactly 1e150
 * takes the plain form. */
static const double ac_square_limit = 1e150;

#endif
