// Error-free transformations of doubles (Knuth's two-sum, Dekker's split and
// two-product) and the double-double accumulation built on them: the exact
// paths of the transforms and the argument reduction of the elementary
// functions rely on them. They need round-to-nearest doubles without
// contraction or excess precision (-ffp-contract=off, SSE2 on 32-bit x86).
#pragma once

namespace idchar {
namespace exact {

struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;
};

// s + e = a + b exactly, s the rounded sum.
inline void TwoSum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// a = hi + lo with both halves of at most 26 significant bits.
inline void Split(double a, double& hi, double& lo) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  hi = t - (t - a);
  lo = a - hi;
}

// p + e = a x b exactly, p the rounded product.
inline void TwoProduct(double a, double b, double& p, double& e) {
  p = a * b;
  double ah, al, bh, bl;
  Split(a, ah, al);
  Split(b, bh, bl);
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// acc += hi + lo.
inline void Accumulate(DoubleDouble& acc, double hi, double lo) {
  double s, e;
  TwoSum(acc.hi, hi, s, e);
  e += acc.lo + lo;
  acc.hi = s + e;
  acc.lo = (s - acc.hi) + e;
}

// acc += c x w, c a double (an exact integer or a double-double part).
inline void AccumulateProduct(DoubleDouble& acc, double c, const DoubleDouble& w) {
  double p, e;
  TwoProduct(c, w.hi, p, e);
  Accumulate(acc, p, e + c * w.lo);
}

}  // namespace exact
}  // namespace idchar
