// A fixed number of classifications of real feature vectors on a trained
// model, for counting instructions (bench/callgrind_classify.sh): no
// rendering, so it runs in seconds under valgrind.
//   count_classify MODEL FEATURES FIRST LAST CALLS
// FEATURES holds 512-byte vectors back to back (bench_calls writes them with
// IDCHAR_WRITE_FEATURES). Prints the best class of the last call.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "classify/classifier.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: count_classify MODEL FEATURES FIRST LAST CALLS\n");
    return 2;
  }
  idchar::SetIsaCeiling(idchar::Isa::kAvx2);
  std::vector<std::vector<std::uint8_t>> features;
  std::FILE* file = std::fopen(argv[2], "rb");
  std::vector<std::uint8_t> row(idchar::kModelFeatureLength);
  while (file != nullptr && std::fread(row.data(), 1, row.size(), file) == row.size()) {
    features.push_back(row);
  }
  if (file != nullptr) std::fclose(file);
  idchar::Model model;
  idchar::ClassifierScratch scratch;
  if (features.empty() || !idchar::LoadModel(model, argv[1]) ||
      !idchar::AllocateClassifierScratch(scratch)) {
    std::fprintf(stderr, "count_classify: cannot read %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  const idchar::ClassRange range{std::atoi(argv[3]), std::atoi(argv[4])};
  const long calls = std::atol(argv[5]);
  if (!idchar::ClassRangeIsValid(range) || calls < 1) return 2;
  for (long i = 0; i < calls; ++i) {
    idchar::ClassifyFeatures(model, scratch, range,
                             features[static_cast<std::size_t>(i) % features.size()].data());
  }
  std::printf("%d\n", scratch.candidateList[0].classIndex);
  idchar::FreeModel(model);
  idchar::ReleaseClassifierScratch(scratch);
  return 0;
}
