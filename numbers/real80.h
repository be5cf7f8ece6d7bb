// x87 extended precision (80 bits) to double, without the platform's long
// double: the 32-bit Windows compilers have none of that width.
#pragma once

// The 10 bytes of an 80-bit real, least significant first, to the nearest
// double (ties to even): overflow gives infinity, underflow double subnormals
// or zero. Infinity needs its integer bit; every other encoding with the
// largest exponent (pseudo-infinities, NaNs, pseudo-NaNs) gives NaN.
// Denormals and pseudo-denormals take the smallest exponent; unnormals are
// read by the plain formula, significand * 2^(exponent - 16383 - 63).
double DecodeReal80(const unsigned char* bytes);
