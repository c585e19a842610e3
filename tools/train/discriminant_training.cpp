/*
 * Trains the classifier's tables from accepted feature samples: a linear projection, a mean per
 * class, quantised leading axes with coefficients, and the MQDF divisor. TrainModel solves a
 * discriminant eigenproblem for the projection, projects the samples, refines the means, takes
 * class covariances about them and tunes the divisor on the validation samples. ClassTables
 * carries the per-class results from step to step, so the order matters: the means must be final
 * before the axes are computed. The ranking functions in between imitate the recognition stages,
 * to measure progress and to choose the divisor.
 */
#include "discriminant_training.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <thread>

#include "parallel_for.h"
#include "progress_meter.h"
#include "synth_rng.h"

namespace idchar {
namespace train {
namespace {

using MatD = Eigen::MatrixXd;
using MatF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using VecD = Eigen::VectorXd;

constexpr std::int32_t kChineseLast = synth::kChineseLast;
constexpr std::int32_t kNumberFirst = synth::kNumberFirst;
// Coordinate given to the means of untrained classes. With 120 such coordinates the squared
// distance is about 1.2e14, far beyond that of real means yet still finite in float.
constexpr float kFarMean = 1.0e6f;
// Work is cut into blocks of a fixed size, whatever the number of threads,
// so that every sum is formed in the same order on every run.
constexpr std::int64_t kBlockRows = 1024;
// Number of partial scatter sums. Slot s takes blocks s, s + 16, s + 32 and so on, so the order of
// the additions does not depend on how many threads run.
constexpr std::int32_t kScatterSlots = 16;
constexpr std::int32_t kShortlist = 20;    // re-ranked by the MQDF
constexpr std::int32_t kCoarseKeep = 100;  // completed to 120 dimensions

using tools::ParallelFor;  // one loop for every tool

// The number classes fill the end of the class range, so no upper bound is tested here; the
// argument must already be a valid class.
bool IsNumber(std::int32_t c) { return c >= kNumberFirst; }

// The line is kept in the report whether or not it is printed. The elapsed time goes to stderr
// alone, which keeps timings out of the stored log.
void Say(const TrainingOptions& o, TrainingReport* r, const std::string& line) {
  r->log.push_back(line);
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - r->started).count();
  if (o.verbose) std::fprintf(stderr, "[%6.1f s] %s\n", s, line.c_str());
}

// An empty whole gives 0.00% instead of a division by zero; 1 of 8 gives 12.50%.
std::string Percent(std::int64_t part, std::int64_t whole) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return buf;
}

// Accepted samples, in input order.
std::vector<std::int64_t> AcceptedRows(const synth::FeatureSet& s) {
  // The result maps a compact sample index to a row of the feature set. Projected matrices and
  // label vectors use the compact index, so they must be built from the same list.
  std::vector<std::int64_t> rows;
  for (std::int64_t i = 0; i < s.count; ++i)
    if (s.accepted[i]) rows.push_back(i);
  return rows;
}

// Projects the given rows: Y = X P^T in float, block by block.
MatF ProjectRows(const synth::FeatureSet& s, const std::vector<std::int64_t>& rows,
                 const MatF& projection, std::int32_t threads) {
  const std::int64_t n = static_cast<std::int64_t>(rows.size());
  MatF y(n, kDims);
  // Rounded up so that a partial block is kept: 2500 rows give 3 blocks, the last with 452 rows.
  const std::int64_t blocks = (n + kBlockRows - 1) / kBlockRows;
  ParallelFor(threads, blocks, [&](std::int64_t b) {
    const std::int64_t r0 = b * kBlockRows;
    const std::int64_t r1 = std::min(n, r0 + kBlockRows);
    MatF x(r1 - r0, kInputDims);
    for (std::int64_t r = r0; r < r1; ++r) {
      const std::uint8_t* f = s.Row(rows[r]);
      for (std::int32_t i = 0; i < kInputDims; ++i) x(r - r0, i) = f[i];
    }
    // Each block writes its own rows of y, so the tasks need no lock.
    y.middleRows(r0, r1 - r0).noalias() = x * projection.transpose();
  });
  return y;
}

// Squared distances of a block of projected rows to every class mean, on
// the first 80 dimensions and on all 120. The outputs are reused from call
// to call, so that large blocks are not obtained afresh each time.
void BlockDistances(const MatF& y, std::int64_t r0, std::int64_t r1, const MatF& means,
                    const Eigen::VectorXf& meanNorm80, const Eigen::VectorXf& meanNorm40, MatF* d80,
                    MatF* d120) {
  const std::int64_t n = r1 - r0;
  const auto yb = y.middleRows(r0, n);
  d80->resize(n, means.rows());
  d120->resize(n, means.rows());
  // The distance is expanded as |y|^2 + |m|^2 - 2 y.m, so the costly part is one matrix product
  // per block. The products are stored in the output matrices first and overwritten by distances
  // below.
  d80->noalias() = yb.leftCols(kCoarse) * means.leftCols(kCoarse).transpose();
  d120->noalias() = yb.rightCols(kDims - kCoarse) * means.rightCols(kDims - kCoarse).transpose();
  for (std::int64_t r = 0; r < n; ++r) {
    const float y80 = yb.row(r).leftCols(kCoarse).squaredNorm();
    const float y40 = yb.row(r).rightCols(kDims - kCoarse).squaredNorm();
    float* a = d80->row(r).data();
    float* b = d120->row(r).data();
    for (std::int64_t c = 0; c < means.rows(); ++c) {
      // Rounding can push the expanded form slightly below zero when a sample lies on a mean,
      // hence the floor. For y = 3 and m = 1 it gives 9 + 1 - 6 = 4.
      const float near = std::max(0.0f, y80 + meanNorm80[c] - 2.0f * a[c]);
      const float rest = std::max(0.0f, y40 + meanNorm40[c] - 2.0f * b[c]);
      a[c] = near;
      // The full distance is the coarse one plus the rest, so it is never smaller than the
      // 80-dimension distance.
      b[c] = near + rest;
    }
  }
}

// The norms belong to the means as they stand now and must be computed again after any change to
// them, or BlockDistances returns wrong distances.
void MeanNorms(const MatF& means, Eigen::VectorXf* n80, Eigen::VectorXf* n40) {
  *n80 = means.leftCols(kCoarse).rowwise().squaredNorm();
  *n40 = means.rightCols(kDims - kCoarse).rowwise().squaredNorm();
}

// Per-class results, indexed by class and filled in stages by TrainModel: trained flags, means,
// then the eigenvalues and axes about those means. An untrained class keeps far means and zero
// axes, and the ranking functions skip it by its flag.
struct ClassTables {
  std::vector<bool> trained;
  MatF means;                     // kClasses x 120
  std::vector<VecD> eigenvalues;  // per class, 120 descending (shrunk covariance)
  std::vector<Eigen::Matrix<std::int8_t, kAxes, kDims, Eigen::RowMajor>> axes;
  std::vector<std::array<double, kAxes>> axisNorm2;  // |a_k|^2 of the stored bytes
};

// The candidates of one sample after the Euclidean stages, with what the
// MQDF needs for any divisor.
struct Shortlist {
  // The true class of the sample, which also decides the field whose classes compete for it.
  std::int32_t label = 0;
  // Nearest class by 120 dimensions among those kept by 80, or -1 if the field has no trained
  // class.
  std::int32_t euclidBest = -1;
  std::int32_t count = 0;
  std::int32_t classes[kShortlist];
  float d120[kShortlist];
  // Squared projections onto the stored byte axes, thus about 128^2 = 16384 times the true
  // squares. They stay zero unless FillAxisProjections is called.
  float p2[kShortlist][kAxes];
};

// Ranks one sample as the engine does, on the approximate float distances:
// the best 100 of its field by 80 dimensions, those by 120, keep 20.
void RankSample(const float* d80, const float* d120, std::int32_t label,
                const std::vector<bool>& trained, std::vector<std::int32_t>& scratch,
                Shortlist* out) {
  // A sample competes only with classes of its own field, so a number is never ranked against a
  // Chinese character.
  const std::int32_t first = IsNumber(label) ? kNumberFirst : 0;
  const std::int32_t last = IsNumber(label) ? kClasses - 1 : kChineseLast;
  scratch.clear();
  for (std::int32_t c = first; c <= last; ++c)
    if (trained[c]) scratch.push_back(c);
  const std::size_t keep = std::min<std::size_t>(kCoarseKeep, scratch.size());
  // Equal distances are settled by the lower class index, which makes the order complete and the
  // result repeatable.
  auto by80 = [&](std::int32_t a, std::int32_t b) {
    return d80[a] < d80[b] || (d80[a] == d80[b] && a < b);
  };
  auto by120 = [&](std::int32_t a, std::int32_t b) {
    return d120[a] < d120[b] || (d120[a] == d120[b] && a < b);
  };
  // The partial sort brings the best 100 by the coarse distance to the front, and just those are
  // sorted again by the full distance. A class that falls outside them here cannot come back,
  // however near it is in 120 dimensions.
  std::partial_sort(scratch.begin(), scratch.begin() + keep, scratch.end(), by80);
  std::sort(scratch.begin(), scratch.begin() + keep, by120);
  out->label = label;
  out->euclidBest = keep > 0 ? scratch[0] : -1;
  out->count = static_cast<std::int32_t>(std::min<std::size_t>(kShortlist, keep));
  for (std::int32_t j = 0; j < out->count; ++j) {
    out->classes[j] = scratch[j];
    out->d120[j] = d120[scratch[j]];
  }
}

// Projects the sample's offset from each candidate's mean onto that class's stored axes. An offset
// of 0.5 along an exact axis of length 128 gives p = 64 and p^2 = 4096, which the factor 2^-14 in
// ScoreShortlists turns back into 0.25.
void FillAxisProjections(const float* y, const ClassTables& t, Shortlist* s) {
  for (std::int32_t j = 0; j < s->count; ++j) {
    const std::int32_t c = s->classes[j];
    double diff[kDims];
    for (std::int32_t i = 0; i < kDims; ++i) diff[i] = static_cast<double>(y[i]) - t.means(c, i);
    for (std::int32_t k = 0; k < kAxes; ++k) {
      double p = 0.0;
      for (std::int32_t i = 0; i < kDims; ++i) p += diff[i] * t.axes[c](k, i);
      const float pf = static_cast<float>(p);
      s->p2[j][k] = pf * pf;
    }
  }
}

struct MqdfCoefficients {
  std::vector<std::array<float, kAxes + 1>> rows;  // per class: weights, then the constant
};

// Rearranges the MQDF so that a score needs the full distance and the axis projections only. The
// sum of p^2 / lambda over the leading axes, plus the remaining distance over delta, equals (d -
// sum of (1 - delta / lambda) p^2) / delta; the logarithms do not depend on the sample and go into
// the constant. The divisor must be positive.
MqdfCoefficients MakeCoefficients(const ClassTables& t, double delta) {
  MqdfCoefficients m;
  m.rows.assign(kClasses, {});
  const double lnDelta = std::log(delta);
  for (std::int32_t c = 0; c < kClasses; ++c) {
    // Rows of untrained classes stay zero; RankSample never puts such a class in a shortlist.
    if (!t.trained[c]) continue;
    double constant = kMinorDims * lnDelta;
    for (std::int32_t k = 0; k < kAxes; ++k) {
      // A leading eigenvalue below the divisor would weigh its axis below the
      // residual; such an axis is treated as a minor one.
      const double lambda = std::max(t.eigenvalues[c][k], delta);
      constant += std::log(lambda);
      // The stored axis is 128 times a unit vector only up to rounding; the
      // weight takes its actual length into account.
      const double scale = 16384.0 / std::max(1.0, t.axisNorm2[c][k]);
      // With delta 0.5, an eigenvalue of 2 gives the weight 0.75 before scaling. An eigenvalue of
      // 0.3 is raised to 0.5 and gives 0, so that axis adds nothing beyond the plain distance.
      m.rows[c][k] = static_cast<float>((1.0 - delta / lambda) * scale);
    }
    m.rows[c][kAxes] = static_cast<float>(constant);
  }
  return m;
}

void ScoreShortlists(const std::vector<Shortlist>& lists, const MqdfCoefficients& m, double delta,
                     RankingFigures* fig) {
  *fig = RankingFigures();
  // Rounded to float as TrainModel rounds the divisor it stores, so that the ranking is measured
  // with the value the model will hold.
  const double divisor = static_cast<float>(delta);
  for (const Shortlist& s : lists) {
    ++fig->samples;
    if (s.euclidBest == s.label) ++fig->euclidTop1;
    std::array<std::pair<double, std::int32_t>, kShortlist> g;
    bool inList = false;
    for (std::int32_t j = 0; j < s.count; ++j) {
      const auto& row = m.rows[s.classes[j]];
      double sum = 0.0;
      for (std::int32_t k = 0; k < kAxes; ++k) sum += static_cast<double>(s.p2[j][k]) * row[k];
      // A lower score is better. The factor 2^-14 removes the 128^2 scale of the byte axes, and
      // pairing the score with the class lets the sort settle equal scores by the lower class
      // index.
      g[j] = {((s.d120[j] - sum * 0x1p-14) / divisor) + row[kAxes], s.classes[j]};
      if (s.classes[j] == s.label) inList = true;
    }
    // A label lost in the Euclidean stages is missing from the list and so counts as a miss in the
    // top-1 and top-10 figures as well.
    if (inList) ++fig->shortlist20;
    std::sort(g.begin(), g.begin() + s.count);
    for (std::int32_t j = 0; j < std::min(10, s.count); ++j) {
      if (g[j].second == s.label) {
        if (j == 0) ++fig->top1;
        ++fig->top10;
      }
    }
  }
}

// Runs the Euclidean stages for all rows of y, with labels in the same compact order. The axis
// projections are the slow part and are needed only when real MQDF coefficients will be applied,
// so withAxes can leave them out.
std::vector<Shortlist> BuildShortlists(const MatF& y, const std::vector<std::int32_t>& labels,
                                       const ClassTables& t, std::int32_t threads, bool withAxes) {
  const std::int64_t n = y.rows();
  std::vector<Shortlist> lists(static_cast<std::size_t>(n));
  Eigen::VectorXf n80, n40;
  MeanNorms(t.means, &n80, &n40);
  const std::int64_t blocks = (n + kBlockRows - 1) / kBlockRows;
  ParallelFor(threads, blocks, [&](std::int64_t b) {
    const std::int64_t r0 = b * kBlockRows;
    const std::int64_t r1 = std::min(n, r0 + kBlockRows);
    // One pair of buffers per thread, kept from block to block.
    thread_local MatF d80, d120;
    BlockDistances(y, r0, r1, t.means, n80, n40, &d80, &d120);
    std::vector<std::int32_t> scratch;
    for (std::int64_t r = r0; r < r1; ++r) {
      // Each sample has its own entry, sized beforehand, so the tasks write without a lock.
      Shortlist& s = lists[static_cast<std::size_t>(r)];
      RankSample(d80.row(r - r0).data(), d120.row(r - r0).data(), labels[r], t.trained, scratch,
                 &s);
      if (withAxes) FillAxisProjections(y.row(r).data(), t, &s);
    }
  });
  return lists;
}

void DescribeFigures(const TrainingOptions& o, TrainingReport* report, const char* what,
                     const RankingFigures& f, bool withMqdf) {
  std::string line = std::string(what) + ": " + std::to_string(f.samples) +
                     " samples, Euclidean top-1 " + Percent(f.euclidTop1, f.samples) +
                     ", in best 20 " + Percent(f.shortlist20, f.samples);
  // Without real coefficients the MQDF figures would just repeat the Euclidean order, so they are
  // left out.
  if (withMqdf)
    line +=
        ", MQDF top-1 " + Percent(f.top1, f.samples) + ", top-10 " + Percent(f.top10, f.samples);
  Say(o, report, line);
}

// Generalised learning vector quantisation on the projected samples: each
// mean moves toward its own samples that a rival class comes close to, and
// the nearest rival of the same field moves away. It raises the share of
// samples whose class survives the Euclidean stages.
void RefineMeans(const MatF& y, const std::vector<std::int32_t>& labels, const TrainingOptions& o,
                 ClassTables* t, TrainingReport* report) {
  const std::int64_t n = y.rows();
  // Without samples or epochs the means stay the plain class means.
  if (n == 0 || o.refineEpochs <= 0) return;
  // The means are fixed during a batch of 16384 samples and move once at its end, which lets the
  // distances be computed in parallel.
  constexpr std::int64_t kBatch = 16 * kBlockRows;
  // A fixed shuffle, so that batches mix classes.
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // The seed is constant, so each run shuffles the same number of samples in the same way.
  synth::SampleRng rng(0x6C56514Full);
  // A Fisher-Yates shuffle; the index is drawn as a 32-bit integer, so the sample count must fit
  // in one.
  for (std::int64_t i = n - 1; i > 0; --i)
    std::swap(order[i], order[rng.Int(0, static_cast<std::int32_t>(i))]);
  MatF yb;
  for (std::int32_t epoch = 0; epoch < o.refineEpochs; ++epoch) {
    // The step falls linearly and stays above zero in the last epoch: with 4 epochs the factors
    // are 1, 0.75, 0.5 and 0.25.
    const double rate = o.refineRate * (1.0 - static_cast<double>(epoch) / o.refineEpochs);
    synth::ProgressMeter progress("refining " + std::to_string(epoch + 1), n, o.progressMode);
    std::int64_t wrong = 0;
    for (std::int64_t b0 = 0; b0 < n; b0 += kBatch) {
      const std::int64_t b1 = std::min(n, b0 + kBatch);
      // The shuffled rows are copied together because BlockDistances works on consecutive rows.
      yb.resize(b1 - b0, kDims);
      std::vector<std::int32_t> lb(static_cast<std::size_t>(b1 - b0));
      for (std::int64_t r = b0; r < b1; ++r) {
        yb.row(r - b0) = y.row(order[r]);
        lb[r - b0] = labels[order[r]];
      }
      Eigen::VectorXf n80, n40;
      // The previous batch moved the means, so their norms are computed afresh.
      MeanNorms(t->means, &n80, &n40);
      // Stays -1 if the field holds no other trained class; such a sample causes no update.
      std::vector<std::int32_t> rival(lb.size(), -1);
      std::vector<float> dTrue(lb.size()), dRival(lb.size());
      const std::int64_t blocks = (b1 - b0 + kBlockRows - 1) / kBlockRows;
      ParallelFor(o.threads, blocks, [&](std::int64_t blk) {
        const std::int64_t r0 = blk * kBlockRows;
        const std::int64_t r1 = std::min(b1 - b0, r0 + kBlockRows);
        thread_local MatF d80, d120;
        BlockDistances(yb, r0, r1, t->means, n80, n40, &d80, &d120);
        for (std::int64_t r = r0; r < r1; ++r) {
          const std::int32_t label = lb[r];
          const std::int32_t first = IsNumber(label) ? kNumberFirst : 0;
          const std::int32_t last = IsNumber(label) ? kClasses - 1 : kChineseLast;
          float best = std::numeric_limits<float>::max();
          std::int32_t arg = -1;
          for (std::int32_t c = first; c <= last; ++c) {
            // The own class must be left out, or a well placed sample would be its own nearest
            // rival.
            if (c == label || !t->trained[c]) continue;
            const float d = d120(r - r0, c);
            if (d < best) {
              best = d;
              arg = c;
            }
          }
          rival[r] = arg;
          dTrue[r] = d120(r - r0, label);
          dRival[r] = best;
        }
      });
      // Updates in sample order, applied after the batch.
      MatF delta = MatF::Zero(kClasses, kDims);
      // This loop is serial on purpose of order: float sums depend on the sequence of additions,
      // and a fixed one keeps runs repeatable.
      for (std::size_t r = 0; r < lb.size(); ++r) {
        if (rival[r] < 0) continue;
        const double dt = dTrue[r], dr = dRival[r];
        // A tie counts as wrong, since the own mean is then not strictly nearer.
        if (dt >= dr) ++wrong;
        const double sum = dt + dr;
        // Both distances are zero when the two means and the sample coincide; the ratio below
        // would divide by zero.
        if (sum <= 0.0) continue;
        // Relative closeness in [-1, 1], negative when the own mean is nearer: distances 1 and 3
        // give -0.5.
        const double mu = (dt - dr) / sum;
        // The loss is a sigmoid of mu, and its slope peaks at mu = 0. With a steepness of 4 and mu
        // = -0.5, sg is about 0.119 and the slope about 0.42, so samples near the border between
        // two classes count most.
        const double sg = 1.0 / (1.0 + std::exp(-o.refineSteepness * mu));
        const double slope = o.refineSteepness * sg * (1.0 - sg);
        // Far from the border the slope is close to zero, and the loop over the dimensions would
        // change next to nothing.
        if (slope < 1e-4) continue;
        // Chain rule: the derivative of mu by either distance is 2 times the other distance over
        // sum^2, and the squared distance brings another factor of 2. For distances 1 and 3 with
        // slope 0.42, the own mean gets 0.315 and the rival 0.105.
        const double gt = slope * 4.0 * dr / (sum * sum);
        const double gr = slope * 4.0 * dt / (sum * sum);
        const std::int32_t a = lb[r], c = rival[r];
        for (std::int32_t i = 0; i < kDims; ++i) {
          // The own mean is pulled toward the sample and the rival's mean pushed away. The
          // contributions are summed, not averaged, so a class with many border samples in a batch
          // moves further.
          delta(a, i) += static_cast<float>(gt * (yb(r, i) - t->means(a, i)));
          delta(c, i) -= static_cast<float>(gr * (yb(r, i) - t->means(c, i)));
        }
      }
      // The number classes have their own step (see TrainingOptions).
      const double numberRate =
          o.numberRefineRate * (1.0 - static_cast<double>(epoch) / o.refineEpochs);
      // Rows below kNumberFirst take the general rate and the remaining rows the number rate, so
      // the split relies on the number classes coming last.
      t->means.topRows(kNumberFirst) += static_cast<float>(rate) * delta.topRows(kNumberFirst);
      t->means.bottomRows(kClasses - kNumberFirst) +=
          static_cast<float>(numberRate) * delta.bottomRows(kClasses - kNumberFirst);
      progress.Advance(b1 - b0);
    }
    progress.Finish();
    // Each batch is judged by the means in force before its own update, so this is a running
    // figure over the epoch, not the error of the final means.
    Say(o, report,
        "refinement epoch " + std::to_string(epoch + 1) + ": rival nearer than own mean for " +
            Percent(wrong, n) + " of the training samples");
  }
}

// The scatter of the class means of each style group about the class means,
// each weighted by its number of samples, over all samples: the part of the
// within-class scatter that lies between style groups. Every sample counts
// once here, whatever weight the small glyphs have in the rest.
MatD StyleScatter(const synth::FeatureSet& train, const std::vector<std::int64_t>& rows,
                  const MatD& mean512, const TrainingOptions& o) {
  std::int32_t groups = 0;
  // Group numbers serve as indices and must not be negative; groups 0, 2 and 1 give a count of 3.
  for (std::int32_t g : o.fontGroups) groups = std::max(groups, g + 1);
  // One slot per (class, group): sums of the features and counts.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(kClasses) * groups, 0);
  // Only the (class, group) pairs that occur get a row of sums, which keeps the matrix far smaller
  // than classes times groups.
  std::vector<std::int32_t> slotOf(counts.size(), -1);
  std::vector<std::int64_t> slotKey;
  for (std::int64_t r : rows) {
    const std::int32_t f = train.fonts[r];
    // Samples whose font has no group are passed over. The second loop must apply the same test,
    // or it would look up a slot that was never assigned.
    if (f < 0 || f >= static_cast<std::int32_t>(o.fontGroups.size())) continue;
    // Class and group packed into one number: with 3 groups, class 7 and group 2 give 23, and 23 /
    // 3 gives back class 7.
    const std::int64_t key = static_cast<std::int64_t>(train.labels[r]) * groups + o.fontGroups[f];
    // The count doubles as a marker: a pair seen for the first time gets the next free slot.
    if (counts[key]++ == 0) {
      slotOf[key] = static_cast<std::int32_t>(slotKey.size());
      slotKey.push_back(key);
    }
  }
  MatD sums = MatD::Zero(static_cast<Eigen::Index>(slotKey.size()), kInputDims);
  for (std::int64_t r : rows) {
    const std::int32_t f = train.fonts[r];
    if (f < 0 || f >= static_cast<std::int32_t>(o.fontGroups.size())) continue;
    const std::int64_t key = static_cast<std::int64_t>(train.labels[r]) * groups + o.fontGroups[f];
    const std::uint8_t* x = train.Row(r);
    auto row = sums.row(slotOf[key]);
    for (std::int32_t i = 0; i < kInputDims; ++i) row[i] += x[i];
  }
  for (std::size_t s = 0; s < slotKey.size(); ++s) {
    const std::int64_t n = counts[slotKey[s]];
    const std::int32_t c = static_cast<std::int32_t>(slotKey[s] / groups);
    // Turns the sum into the group's mean offset from the class mean, times the square root of its
    // count. The product below squares that root, so each group weighs as many times as it has
    // samples.
    sums.row(static_cast<Eigen::Index>(s)) =
        std::sqrt(static_cast<double>(n)) *
        (sums.row(static_cast<Eigen::Index>(s)) / n - mean512.row(c));
  }
  return sums.transpose() * sums / static_cast<double>(rows.size());
}

// The between-class scatter as a sum over pairs of classes of one field,
// sum w_ij (m_i - m_j)(m_i - m_j)', with w_ij a mixture of 1 and the weight
// erf(d / 2 sqrt 2) / 2 d^2 of the pair's distance d in the space that
// whitens the within-class scatter (columns of `whiten`): a pair's
// contribution then follows its share of the pairwise error instead of
// growing with d^2, so that classes far apart anyway do not set the axes.
// `centred`: the trained classes' means less their centre, one per row.
MatD PairWeightedScatter(const MatD& centred, const std::vector<bool>& numberRow,
                         const MatD& whiten, const TrainingOptions& o, TrainingReport* report) {
  const std::int64_t k = centred.rows();
  // In this space the within-class scatter is the identity, so plain distances between the rows
  // measure how well two classes are separated.
  const MatD z = centred * whiten;
  const VecD norms = z.rowwise().squaredNorm();
  // R_i = sum_j w_ij (m_i - m_j), for the uniform and the distance weights.
  MatD uniform(k, centred.cols()), weighted(k, centred.cols());
  const std::int64_t blocks = (k + kBlockRows - 1) / kBlockRows;
  std::vector<double> blockWeight(static_cast<std::size_t>(blocks), 0.0);
  std::vector<std::int64_t> blockPairs(static_cast<std::size_t>(blocks), 0);
  ParallelFor(o.threads, blocks, [&](std::int64_t b) {
    const std::int64_t r0 = b * kBlockRows;
    const std::int64_t r1 = std::min(k, r0 + kBlockRows);
    // Holds inner products at first; the loop replaces each by the weight of its pair once the
    // distance has been taken from it.
    MatD w = z.middleRows(r0, r1 - r0) * z.transpose();
    MatD same = MatD::Zero(r1 - r0, k);
    for (std::int64_t i = r0; i < r1; ++i) {
      for (std::int64_t j = 0; j < k; ++j) {
        double& wij = w(i - r0, j);
        // A class with itself, or with one of the other field, is no pair to tell apart. The entry
        // must be cleared, because it still holds an inner product.
        if (j == i || numberRow[i] != numberRow[j]) {
          wij = 0.0;
          continue;
        }
        same(i - r0, j) = 1.0;
        // The floor covers means that coincide and small negative results of rounding; the weight
        // divides by the square of this distance.
        const double dist = std::sqrt(std::max(1e-6, norms[i] + norms[j] - 2.0 * wij));
        // A distance of 2 gives about 0.683 / 8 = 0.085, and a distance of 4 about 0.954 / 32 =
        // 0.030. Times d^2 these are 0.34 and 0.48: the contribution levels off toward 1/2 instead
        // of growing without bound.
        wij = std::erf(dist / (2.0 * std::sqrt(2.0))) / (2.0 * dist * dist);
        blockWeight[b] += wij;
        ++blockPairs[b];
      }
    }
    const auto rowsOf = centred.middleRows(r0, r1 - r0);
    // Computes R_i as m_i times its row sum of weights, less the weighted sum of all m_j, so no
    // difference of a pair is ever formed.
    uniform.middleRows(r0, r1 - r0) = same.rowwise().sum().asDiagonal() * rowsOf - same * centred;
    weighted.middleRows(r0, r1 - r0) = w.rowwise().sum().asDiagonal() * rowsOf - w * centred;
  });
  double weightSum = 0.0;
  std::int64_t pairs = 0;
  // Added in block order after the parallel part, so the rounding is the same on every run. Each
  // pair was met twice, as (i, j) and as (j, i), which is why the log line halves the count.
  for (std::int64_t b = 0; b < blocks; ++b) {
    weightSum += blockWeight[b];
    pairs += blockPairs[b];
  }
  const double x = o.pairWeighting;
  // The distance weights scaled to a mean of 1 over the pairs, so that the
  // mixture's share is what it says.
  const double scale = weightSum > 0.0 ? pairs / weightSum : 0.0;
  const MatD r = (1.0 - x) * uniform + (x * scale) * weighted;
  // Because the weights are symmetric, the sum of m_i R_i' is half the sum over ordered pairs of
  // w_ij (m_i - m_j)(m_i - m_j)'. A constant factor scales the eigenvalues but leaves the axes
  // alone. Without any pair the result is zero.
  MatD sb = centred.transpose() * r / static_cast<double>(std::max<std::int64_t>(1, pairs));
  // Removes the asymmetry left by rounding, since the eigensolver expects a symmetric matrix. The
  // eval makes a temporary, so that sb is not overwritten while its transpose is being read.
  sb = 0.5 * (sb + sb.transpose()).eval();
  char buf[120];
  std::snprintf(buf, sizeof buf, "pair-weighted between-class scatter: %lld pairs, share %.2f",
                static_cast<long long>(pairs / 2), x);
  Say(o, report, buf);
  return sb;
}

}  // namespace

// Runs the whole training and fills the model only after the last step that can fail, so on false
// the model is untouched and the report's log says why. An empty validation set is allowed; the
// divisor is then not tuned.
bool TrainModel(const synth::FeatureSet& train, const synth::FeatureSet& validation,
                const TrainingOptions& o, ModelImage* model, TrainingReport* report) {
  const std::vector<std::int64_t> rows = AcceptedRows(train);
  if (rows.empty()) {
    Say(o, report, "no accepted training samples");
    return false;
  }
  // Without recorded em sizes no sample counts as tiny, and the weights for tiny print have no
  // effect.
  auto isTiny = [&](std::int64_t row) {
    return !train.emPixels.empty() &&
           synth::IsTinyPrint(train.emPixels[row], IsNumber(train.labels[row]));
  };
  auto meanWeight = [&](std::int64_t row) { return isTiny(row) ? o.tinyMeanWeight : 1.0; };
  // Class means in the feature space. A class whose samples all weigh 0
  // keeps their plain mean.
  std::vector<std::int64_t> counts(kClasses, 0);
  std::vector<double> weights(kClasses, 0.0);
  MatD mean512 = MatD::Zero(kClasses, kInputDims);
  for (std::int64_t r : rows) {
    const std::int32_t c = train.labels[r];
    const std::uint8_t* f = train.Row(r);
    const double w = meanWeight(r);
    for (std::int32_t i = 0; i < kInputDims; ++i) mean512(c, i) += w * f[i];
    ++counts[c];
    weights[c] += w;
  }
  for (std::int32_t c = 0; c < kClasses; ++c) {
    // Here the weighted sum is still zero, so the samples can be added again with weight 1 and the
    // count taken as the total weight.
    if (counts[c] == 0 || weights[c] > 0.0) continue;
    for (std::int64_t r : rows)
      if (train.labels[r] == c)
        for (std::int32_t i = 0; i < kInputDims; ++i) mean512(c, i) += train.Row(r)[i];
    weights[c] = static_cast<double>(counts[c]);
  }
  ClassTables t;
  t.trained.assign(kClasses, false);
  std::int32_t trainedCount = 0;
  for (std::int32_t c = 0; c < kClasses; ++c) {
    // A single sample lies on its own mean and tells nothing about spread, so a class needs two to
    // be trained.
    if (counts[c] >= 2) {
      t.trained[c] = true;
      ++trainedCount;
    }
    // Classes with one sample are divided too, because the scatter below measures every accepted
    // sample from the mean of its class.
    if (counts[c] > 0) mean512.row(c) /= weights[c];
  }
  report->trainedClasses = trainedCount;
  if (trainedCount < 2) {
    Say(o, report, "fewer than two classes with samples");
    return false;
  }

  // Within-class scatter, summed in fixed blocks and slots.
  const std::int64_t n = static_cast<std::int64_t>(rows.size());
  const std::int64_t blocks = (n + kBlockRows - 1) / kBlockRows;
  std::vector<MatD> slots(kScatterSlots, MatD::Zero(kInputDims, kInputDims));
  auto isSmall = [&](std::int64_t row) {
    return !train.inkHeights.empty() && train.inkHeights[row] < kSmallInk;
  };
  auto scatterWeight = [&](std::int64_t row) {
    return (isSmall(row) ? o.smallScatterWeight : 1.0) * (isTiny(row) ? o.tinyScatterWeight : 1.0);
  };
  // With 40 blocks, slot 3 sums blocks 3, 19 and 35. A slot belongs to one task, so its matrix
  // needs no lock.
  ParallelFor(o.threads, kScatterSlots, [&](std::int64_t s) {
    MatF x(kBlockRows, kInputDims);
    for (std::int64_t b = s; b < blocks; b += kScatterSlots) {
      const std::int64_t r0 = b * kBlockRows;
      const std::int64_t r1 = std::min(n, r0 + kBlockRows);
      // The buffer keeps its full height, so rows left from the block before would be counted
      // again when the last block is short.
      x.setZero();
      for (std::int64_t r = r0; r < r1; ++r) {
        const std::int64_t row = rows[r];
        const std::int32_t c = train.labels[row];
        const std::uint8_t* f = train.Row(row);
        // The product x'x squares the factor, so the square root is applied here: a weight of 4
        // scales the row by 2.
        const float scale = static_cast<float>(std::sqrt(scatterWeight(row)));
        for (std::int32_t i = 0; i < kInputDims; ++i)
          x(r - r0, i) = scale * static_cast<float>(f[i] - mean512(c, i));
      }
      // Float is enough, and faster, within one block; the blocks are summed in double so that the
      // error does not grow with the number of samples.
      MatF g = x.transpose() * x;
      slots[s] += g.cast<double>();
    }
  });
  MatD sw = MatD::Zero(kInputDims, kInputDims);
  for (const MatD& s : slots) sw += s;
  double weightSum = 0.0;
  for (std::int64_t r : rows) weightSum += scatterWeight(r);
  sw /= weightSum;
  // The scatter already holds the style part once, so adding it weight - 1 times brings it to the
  // wanted weight: a weight of 3 adds it twice more.
  if (o.styleScatterWeight != 1.0 && !o.fontGroups.empty())
    sw += (o.styleScatterWeight - 1.0) * StyleScatter(train, rows, mean512, o);
  // The solver needs a positive definite matrix, and features that are constant or dependent would
  // make it singular. The ridge follows the mean of the diagonal, and 1e-9 covers a trace of zero.
  const double ridge = o.scatterRidge * sw.trace() / kInputDims + 1e-9;
  sw.diagonal().array() += ridge;

  // The plain average of the trained class means, so a class with many samples does not pull the
  // centre toward itself.
  VecD centre = VecD::Zero(kInputDims);
  for (std::int32_t c = 0; c < kClasses; ++c)
    if (t.trained[c]) centre += mean512.row(c).transpose();
  centre /= trainedCount;
  MatD d(trainedCount, kInputDims);
  // Here k counts trained classes only, so the rows of d are compact; numberRow below is built in
  // the same order and must stay in step.
  for (std::int32_t c = 0, k = 0; c < kClasses; ++c)
    if (t.trained[c]) d.row(k++) = mean512.row(c) - centre.transpose();
  MatD sb = d.transpose() * d / static_cast<double>(trainedCount);

  // Sb v = lambda Sw v with v' Sw v = 1: the projected within-class
  // covariance is the identity, so Euclidean distance is the pooled
  // Mahalanobis distance; the rows go by falling discriminative power.
  Eigen::GeneralizedSelfAdjointEigenSolver<MatD> ges(sb, sw);
  if (ges.info() != Eigen::Success) {
    Say(o, report, "the discriminant eigenproblem failed");
    return false;
  }
  // The first solution supplies the whitening that the pair distances need, so the problem is
  // solved a second time with the reweighted scatter.
  if (o.pairWeighting > 0.0) {
    std::vector<bool> numberRow;
    for (std::int32_t c = 0; c < kClasses; ++c)
      if (t.trained[c]) numberRow.push_back(IsNumber(c));
    sb = PairWeightedScatter(d, numberRow, ges.eigenvectors(), o, report);
    ges.compute(sb, sw);
    if (ges.info() != Eigen::Success) {
      Say(o, report, "the pair-weighted discriminant eigenproblem failed");
      return false;
    }
  }
  MatF projection(kDims, kInputDims);
  for (std::int32_t j = 0; j < kDims; ++j) {
    // Eigen returns the eigenvalues in rising order, so the most discriminative direction is the
    // last column and becomes row 0. The coarse stage relies on this, as it reads just the first
    // 80 dimensions.
    VecD v = ges.eigenvectors().col(kInputDims - 1 - j);
    // A fixed sign: the largest component positive.
    Eigen::Index arg = 0;
    v.cwiseAbs().maxCoeff(&arg);
    if (v[arg] < 0) v = -v;
    projection.row(j) = v.cast<float>().transpose();
  }
  {
    char buf[160];
    const VecD& ev = ges.eigenvalues();
    std::snprintf(
        buf, sizeof buf,
        "discriminant: %d classes, %lld samples; eigenvalues %.3g (1st), %.3g (80th), %.3g (120th)",
        trainedCount, static_cast<long long>(n), ev[kInputDims - 1], ev[kInputDims - kCoarse],
        ev[kInputDims - kDims]);
    Say(o, report, buf);
  }

  // Everything from here works in the projected space.
  MatF y = ProjectRows(train, rows, projection, o.threads);
  std::vector<std::int32_t> labels(static_cast<std::size_t>(n));
  for (std::int64_t r = 0; r < n; ++r) labels[r] = train.labels[rows[r]];
  // Classes without training keep this value in the finished model.
  t.means = MatF::Constant(kClasses, kDims, kFarMean);
  {
    // The projected means with the weights of the feature-space means.
    MatD sum = MatD::Zero(kClasses, kDims);
    std::vector<double> w(kClasses, 0.0);
    for (std::int64_t r = 0; r < n; ++r) {
      const double wr = meanWeight(rows[r]);
      sum.row(labels[r]) += wr * y.row(r).cast<double>();
      w[labels[r]] += wr;
    }
    for (std::int32_t c = 0; c < kClasses; ++c) {
      if (!t.trained[c]) continue;
      // If all samples of a class weigh 0, its plain mean from the feature space is projected
      // instead; the projection is linear, so this equals the mean of the projected samples up to
      // rounding.
      if (w[c] > 0.0)
        t.means.row(c) = (sum.row(c) / w[c]).cast<float>();
      else
        t.means.row(c) = (mean512.row(c) * projection.transpose().cast<double>()).cast<float>();
    }
  }

  const std::vector<std::int64_t> vrows = AcceptedRows(validation);
  MatF yv = ProjectRows(validation, vrows, projection, o.threads);
  std::vector<std::int32_t> vlabels(vrows.size());
  for (std::size_t r = 0; r < vrows.size(); ++r) vlabels[r] = validation.labels[vrows[r]];
  if (!vrows.empty()) {
    RankingFigures f;
    // Zero coefficients and a divisor of 1 reduce the score to the 120-dimension distance, so this
    // measures the Euclidean stages alone and needs no axis projections.
    ScoreShortlists(BuildShortlists(yv, vlabels, t, o.threads, false),
                    MqdfCoefficients{std::vector<std::array<float, kAxes + 1>>(kClasses)}, 1.0, &f);
    report->plainMeans = f;
    DescribeFigures(o, report, "validation, class means", f, false);
  }
  if (o.refineEpochs > 0) {
    // Moves t.means in place while the projected samples stay as they are, so yv can be ranked
    // again at once to show the gain.
    RefineMeans(y, labels, o, &t, report);
    if (!vrows.empty()) {
      RankingFigures f;
      ScoreShortlists(BuildShortlists(yv, vlabels, t, o.threads, false),
                      MqdfCoefficients{std::vector<std::array<float, kAxes + 1>>(kClasses)}, 1.0,
                      &f);
      DescribeFigures(o, report, "validation, refined means", f, false);
    }
  }

  // Pooled covariance about the stored means, then each class's covariance
  // shrunk toward it and its eigenpairs.
  MatD pooled = MatD::Zero(kDims, kDims);
  {
    const std::int64_t yb = (n + kBlockRows - 1) / kBlockRows;
    std::vector<MatD> parts(kScatterSlots, MatD::Zero(kDims, kDims));
    ParallelFor(o.threads, kScatterSlots, [&](std::int64_t s) {
      MatF x(kBlockRows, kDims);
      for (std::int64_t b = s; b < yb; b += kScatterSlots) {
        const std::int64_t r0 = b * kBlockRows;
        const std::int64_t r1 = std::min(n, r0 + kBlockRows);
        x.setZero();
        for (std::int64_t r = r0; r < r1; ++r) x.row(r - r0) = y.row(r) - t.means.row(labels[r]);
        MatF g = x.transpose() * x;
        parts[s] += g.cast<double>();
      }
    });
    for (const MatD& p : parts) pooled += p;
    pooled /= static_cast<double>(n);
  }
  // Compact sample indices by class, so that each covariance task reads its own samples without
  // scanning all of them.
  std::vector<std::vector<std::int64_t>> members(kClasses);
  for (std::int64_t r = 0; r < n; ++r) members[labels[r]].push_back(r);
  t.eigenvalues.assign(kClasses, VecD::Zero(kDims));
  t.axes.assign(kClasses, Eigen::Matrix<std::int8_t, kAxes, kDims, Eigen::RowMajor>::Zero());
  t.axisNorm2.assign(kClasses, {});
  synth::ProgressMeter eigenProgress("covariances", kClasses, o.progressMode);
  // One task per class, each writing just the entries of its own class in tables sized beforehand.
  ParallelFor(o.threads, kClasses, [&](std::int64_t c) {
    if (!t.trained[c]) {
      // Skipped classes advance the meter too, because its total counts all classes.
      eigenProgress.Advance(1);
      return;
    }
    const std::vector<std::int64_t>& m = members[c];
    MatD x(static_cast<Eigen::Index>(m.size()), kDims);
    for (std::size_t k = 0; k < m.size(); ++k)
      x.row(static_cast<Eigen::Index>(k)) = (y.row(m[k]) - t.means.row(c)).cast<double>();
    // Taken about the stored mean, not the mean of these samples, because that is the point from
    // which distances are measured in use.
    MatD cov = x.transpose() * x / static_cast<double>(m.size());
    const double shrinkage =
        IsNumber(static_cast<std::int32_t>(c)) ? o.numberShrinkage : o.shrinkage;
    // A class with fewer samples than dimensions has a singular covariance, and the pooled part
    // fills its missing directions. A shrinkage of 0.3 mixes 70% of its own covariance with 30% of
    // the pooled one.
    cov = (1.0 - shrinkage) * cov + shrinkage * pooled;
    Eigen::SelfAdjointEigenSolver<MatD> es(cov);
    VecD values(kDims);
    // Reversed to falling order. The floor keeps tiny or slightly negative eigenvalues away from
    // the logarithm and the division in MakeCoefficients.
    for (std::int32_t k = 0; k < kDims; ++k)
      values[k] = std::max(1e-6, es.eigenvalues()[kDims - 1 - k]);
    t.eigenvalues[c] = values;
    for (std::int32_t k = 0; k < kAxes; ++k) {
      VecD v = es.eigenvectors().col(kDims - 1 - k);
      Eigen::Index arg = 0;
      v.cwiseAbs().maxCoeff(&arg);
      if (v[arg] < 0) v = -v;
      double norm2 = 0.0;
      for (std::int32_t i = 0; i < kDims; ++i) {
        // A component of 1.0 would give 128, which does not fit in a signed byte, so it is held at
        // 127. Such an axis has the squared length 16129 instead of 16384, and MakeCoefficients
        // makes up for it with a factor of about 1.016.
        const double q = std::clamp(std::nearbyint(128.0 * v[i]), -127.0, 127.0);
        t.axes[c](k, i) = static_cast<std::int8_t>(q);
        norm2 += q * q;
      }
      t.axisNorm2[c][k] = norm2;
    }
    eigenProgress.Advance(1);
  });
  eigenProgress.Finish();

  // The divisor: a multiple of the mean minor eigenvalue, the multiple that
  // ranks the validation samples best.
  double minorMean = 0.0;
  // Each trained class counts equally here, however many samples it has.
  for (std::int32_t c = 0; c < kClasses; ++c) {
    if (!t.trained[c]) continue;
    minorMean += t.eigenvalues[c].tail(kMinorDims).mean();
  }
  minorMean /= trainedCount;
  double bestFactor = 1.0;
  if (!vrows.empty()) {
    // The shortlists and projections do not depend on the divisor, so they are built once and
    // scored again for each factor.
    const std::vector<Shortlist> lists = BuildShortlists(yv, vlabels, t, o.threads, true);
    // Starting below zero makes the first factor win even if it ranks no sample correctly, so
    // report->chosen is filled whenever there is a factor to try.
    std::int64_t bestTop1 = -1;
    for (double factor : o.divisorFactors) {
      const double delta = static_cast<float>(minorMean * factor);
      RankingFigures f;
      ScoreShortlists(lists, MakeCoefficients(t, delta), delta, &f);
      char buf[120];
      std::snprintf(buf, sizeof buf, "  divisor %.4g (x%.2f): MQDF top-1 %s, top-10 %s", delta,
                    factor, Percent(f.top1, f.samples).c_str(),
                    Percent(f.top10, f.samples).c_str());
      Say(o, report, buf);
      // The strict comparison keeps the earlier factor in the list on a tie.
      if (f.top1 > bestTop1) {
        bestTop1 = f.top1;
        bestFactor = factor;
        report->chosen = f;
      }
    }
  }
  // Without validation samples the factor is still 1, and the divisor is the mean minor eigenvalue
  // itself. The same rounding to float was applied to the divisors tried above.
  const float divisor = static_cast<float>(minorMean * bestFactor);
  report->divisor = divisor;
  report->divisorFactor = bestFactor;
  // Computed again for the chosen divisor, since both the weights and the constants depend on it;
  // a model with coefficients from another divisor would rank wrongly.
  const MqdfCoefficients coeff = MakeCoefficients(t, divisor);

  model->Reset();
  for (std::int32_t j = 0; j < kDims; ++j)
    for (std::int32_t i = 0; i < kInputDims; ++i)
      model->projection[static_cast<std::size_t>(j) * kInputDims + i] = projection(j, i);
  // All classes are written, trained or not, so that a class index leads straight to its place in
  // the flat arrays. An untrained class gets far means, zero axes and zero coefficients.
  for (std::int32_t c = 0; c < kClasses; ++c) {
    for (std::int32_t i = 0; i < kDims; ++i)
      model->means[static_cast<std::size_t>(c) * kDims + i] = t.means(c, i);
    for (std::int32_t k = 0; k < kAxes; ++k)
      for (std::int32_t i = 0; i < kDims; ++i)
        model->axes[(static_cast<std::size_t>(c) * kAxes + k) * kDims + i] = t.axes[c](k, i);
    for (std::int32_t k = 0; k <= kAxes; ++k)
      model->coefficients[static_cast<std::size_t>(c) * (kAxes + 1) + k] = coeff.rows[c][k];
  }
  model->divisor = divisor;
  return true;
}

}  // namespace train
}  // namespace idchar
