// Exponential, sine and cosine in plain IEEE double arithmetic, so that the
// kernels and tables come out the same on every platform and C library.
// Errors stay below one unit in the last place over the whole double range.
#pragma once

namespace idchar {

double Exp(double x);
double Sin(double x);
double Cos(double x);

}  // namespace idchar
