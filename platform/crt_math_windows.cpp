// On Windows the runtime's mathematics functions are the C runtime DLL's
// (msvcrt.dll), not the static replacements that MinGW-w64 links by default.
//
// Those replacements differ from a conforming library where it matters:
//  - sin, cos and sincos use the x87 fsin/fcos instructions, whose argument
//    reduction with a 66-bit pi loses most significant digits near multiples
//    of pi/2 (cos(pi/2) = 6.1230317691118863e-17 instead of
//    6.123233995736766e-17) and reduces wrongly beyond 2^63;
//  - pow with an integral exponent multiplies out powers, up to tens of
//    units in the last place off;
//  - modf returns +0.0 as the fraction of a negative integer or -infinity
//    instead of -0.0;
//  - sqrt, exp and log round an x87 extended result a second time.
// The DLL's functions reduce exactly, keep the signs of zeros and stay within
// one unit in the last place. sinh and cosh already come from the DLL. These
// definitions take the place of the static ones in every program and module
// that links the runtime; sincos is here because the compiler merges sin and
// cos of one argument into a call of it.
#if defined(_WIN32)

extern "C" {

// Import slots that the C runtime's import library fills at load time.
extern double (*__imp_sqrt)(double);
extern double (*__imp_pow)(double, double);
extern double (*__imp_exp)(double);
extern double (*__imp_log)(double);
extern double (*__imp_sin)(double);
extern double (*__imp_cos)(double);
extern double (*__imp_atan2)(double, double);
extern double (*__imp_floor)(double);
extern double (*__imp_ceil)(double);
extern double (*__imp_modf)(double, double *);

double sqrt(double x) {
    return __imp_sqrt(x);
}

double pow(double x, double y) {
    return __imp_pow(x, y);
}

double exp(double x) {
    return __imp_exp(x);
}

double log(double x) {
    return __imp_log(x);
}

double sin(double x) {
    return __imp_sin(x);
}

double cos(double x) {
    return __imp_cos(x);
}

void sincos(double x, double *s, double *c) {
    *s = __imp_sin(x);
    *c = __imp_cos(x);
}

double atan2(double y, double x) {
    return __imp_atan2(y, x);
}

double floor(double x) {
    return __imp_floor(x);
}

double ceil(double x) {
    return __imp_ceil(x);
}

double modf(double x, double *integral) {
    return __imp_modf(x, integral);
}

} // extern "C"

#endif
