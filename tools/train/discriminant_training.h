// The training math: a whitened linear discriminant projection to 120
// dimensions, class means refined for the Euclidean ranking, per-class
// covariances shrunk toward the pooled one, their 32 leading eigenpairs, and
// the shared minor-eigenvalue constant chosen on held-out samples by
// replaying the engine's ranking (Euclidean on 80, then 120 dimensions, MQDF
// on the best 20).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "feature_batch.h"
#include "model_tables.h"

namespace idchar {
namespace train {

// Ink height below which a sample counts as a small glyph.
constexpr std::int32_t kSmallInk = 14;

struct TrainingOptions {
  std::int32_t threads = 1;
  // Added to the within-class scatter, relative to its mean variance. A
  // strong ridge keeps the projection from fitting the training faces'
  // quirks: chosen on faces outside both training and test.
  double scatterRidge = 0.2;
  double shrinkage = 0.3;  // class covariance toward the pooled one
  // Weight of the samples under kSmallInk px of ink in the within-class
  // scatter, against 1 for the others: the projection then keeps more of
  // what tells small glyphs apart. Class means stay plain averages.
  double smallScatterWeight = 1.0;
  // Weights of the tiny-print samples (synth::IsTinyPrint) against 1 for
  // the others: in the class means, and in the within-class scatter of the
  // discriminant. The class covariances about the means take them in full.
  // In the projection they cost ordinary print and gain nothing on small
  // photographs.
  double tinyMeanWeight = 1.0;
  double tinyScatterWeight = 0.0;
  // 0: the between-class scatter of the class means about their centre.
  // Above 0, a mixture with weights on the pairs of classes of one field
  // that fall with their distance (each pair's share of the pairwise
  // error), so that near rivals count more than classes far apart anyway.
  double pairWeighting = 0.0;
  // The part of the within-class scatter that lies between the style groups'
  // class means is weighted by this (1: as the samples give it): above 1,
  // the projection keeps less of what sets one style apart from another.
  double styleScatterWeight = 1.0;
  std::vector<std::int32_t> fontGroups;  // style group of each face index
  // The refinement gains nothing on faces outside the training and takes
  // a third of the training time, which more samples use better.
  std::int32_t refineEpochs = 0;  // 0: plain class means
  double refineRate = 0.05;
  double refineSteepness = 8.0;
  // The number classes keep their plain means: sharpened against their rivals
  // on the training faces, they fit unseen digit faces worse.
  double numberRefineRate = 0.0;
  double numberShrinkage = 0.3;  // the shrinkage for the number classes
  std::vector<double> divisorFactors = {1.0, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.4};
  int progressMode = 1;
  bool verbose = true;
};

// Figures of one replay of the ranking on a sample set.
struct RankingFigures {
  std::int64_t samples = 0;
  std::int64_t euclidTop1 = 0;
  std::int64_t shortlist20 = 0;  // the class survives the Euclidean stages into the best 20
  std::int64_t top1 = 0;
  std::int64_t top10 = 0;
};

struct TrainingReport {
  std::int32_t trainedClasses = 0;
  double divisor = 0.0;
  double divisorFactor = 0.0;
  RankingFigures plainMeans;  // validation, before the refinement (Euclidean only)
  RankingFigures chosen;      // validation, final tables, replayed
  std::vector<std::string> log;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Fills `model` (every class; classes without samples get means far away
// from anything a feature vector projects to, so they never rank).
bool TrainModel(const synth::FeatureSet& train, const synth::FeatureSet& validation,
                const TrainingOptions& options, ModelImage* model, TrainingReport* report);

}  // namespace train
}  // namespace idchar
