// sin and cos on Windows come from the C runtime DLL (msvcrt.dll).
//
// MinGW-w64's static mathematics library implements sin, cos and sincos with
// the x87 fsin/fcos instructions, whose argument reduction uses a 66-bit
// approximation of pi: results near multiples of pi/2 lose most of their
// significant digits (cos(pi/2) comes out as 6.1230317691118863e-17 instead
// of 6.123233995736766e-17) and arguments beyond 2^63 are reduced wrongly.
// The DLL's versions reduce exactly and stay within one unit in the last
// place. These definitions take the place of the static ones for every
// program and module that links the runtime; sincos is here as well because
// the compiler merges sin and cos of one argument into a call of it.
#if defined(_WIN32)

extern "C" {

// Import slots that the C runtime's import library fills at load time.
extern double (*__imp_sin)(double);
extern double (*__imp_cos)(double);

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

} // extern "C"

#endif
