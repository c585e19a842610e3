// Hot loops of the quantisation and pooling, one version per instruction
// set; every version computes the same bits (same IEEE operations on each
// element, every sum in its own order).
#pragma once

#include <cstdint>

namespace idchar {

constexpr int kPaddedColumns = 20;

// Maximum (from 0), sum of positive and sum of negative values of each of
// four orientations of `area` values, each sum in element order.
void SumOrientationsScalar(const float* response, std::int32_t area, std::int32_t count, float* maximum,
                           double* positiveSum, double* negativeSum);
void SumOrientationsAvx2(const float* response, std::int32_t area, float* maximum, double* positiveSum,
                         double* negativeSum);

// The quantisation of one orientation onto the tanh levels, in place.
void QuantiseOrientationScalar(float* values, std::int32_t area, float maximum, float positiveMean,
                               float negativeMean, const float* tanhTable);
void QuantiseOrientationAvx2(float* values, std::int32_t area, float maximum, float positiveMean,
                             float negativeMean, const float* tanhTable);

// Positive and negative block sums of one 64 by 64 orientation over 4 by 4
// blocks: blockSums[r * 16 + c] and blockSums[256 + r * 16 + c].
void SumBlocksScalar(const float* values, float* blockSums);
void SumBlocksAvx2(const float* values, float* blockSums);

// The engine's window pooling: a 16 by 16 grid padded to 18 by 18 with
// zeros (rows of kPaddedColumns, so that wide loads stay inside), into 8 by
// 8 cells, terms (4 w) x s in double in the order of the
// window's rows and columns, each cell rounded to float after every term.
void PoolPaddedScalar(const float (*padded)[kPaddedColumns], const double (*weights)[4], float* cells);
void PoolPaddedAvx2(const float (*padded)[kPaddedColumns], const double (*weights)[4], float* cells);

}  // namespace idchar
