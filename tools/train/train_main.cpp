#include "train_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "charset_table.h"
#include "discriminant_training.h"
#include "engine_scoring.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "option_reader.h"
#include "model_tables.h"
#include "progress_meter.h"

namespace idchar {
namespace {

using synth::FeatureSet;
using synth::SampleJob;

struct TrainArgs {
  std::string out = "chinese.lib";
  std::string charset = synth::DefaultCharsetPath();
  std::string report;
  std::string cacheDir;
  std::int32_t samples = 220;        // per Chinese class
  std::int32_t familySamples = 300;  // per family-name class
  std::int32_t numberSamples = 4000; // per number class
  std::int32_t validationSamples = 4;
  std::int32_t numberValidationSamples = 200;
  std::uint64_t seed = 20240601;
  double smallShare = 0.7;
  double augmentShare = 0.0;
  std::int32_t threads = 0;
  std::vector<std::string> fonts, excludeFonts;
  std::vector<std::int32_t> classes;  // empty: all
  bool forceProgress = false, noProgress = false, quiet = false, listFonts = false;
  bool skipCheck = false;
  train::TrainingOptions training;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: idchar-train [--out FILE] [options]\n"
               "  --out FILE              model file to write (default chinese.lib)\n"
               "  --charset FILE          class list (default: the source tree's data/charset.tsv)\n"
               "  --samples N             renders per Chinese class (default 220)\n"
               "  --family-samples N      renders per family-name class 0..712 (default 300)\n"
               "  --number-samples N      renders per number class (default 4000)\n"
               "  --validation-samples N  held-out renders per class for tuning (default 4; numbers 200)\n"
               "  --small-share X         share of small glyphs (em 10.5..22 px) among the renders\n"
               "                          (default 0.7; the rest: 22..40 and 40..70 px)\n"
               "  --augment X             share of glyphs given a style their face lacks: weight,\n"
               "                          contrast, width, slant, rounding, distortion (default 0)\n"
               "  --seed N                run seed (default 20240601); same seed, same file\n"
               "  --threads N             worker threads (default: all cores)\n"
               "  --fonts A,B             only these faces; --exclude-fonts A,B leaves them out\n"
               "  --classes LIST          train only these classes, e.g. 0-9,4399-4409 (others\n"
               "                          get means no feature vector comes near)\n"
               "  --refine-epochs N       discriminative refinement of the means (default 3, 0 off)\n"
               "  --refine-rate X         step of that refinement (default 0.05)\n"
               "  --ridge X               added to the within-class scatter, relative to its mean\n"
               "                          variance, before the discriminant (default 0.03)\n"
               "  --shrinkage X           class covariance toward the pooled one (default 0.3)\n"
               "  --report FILE           write the training figures (markdown)\n"
               "  --cache-dir DIR         keep the rendered feature sets there and reuse them\n"
               "                          while nothing that fixes them changes (for tuning)\n"
               "  --no-check              skip the final ranking of the validation set by the engine\n"
               "  --list-fonts            print the faces and their coverage, then exit\n"
               "  --progress / --no-progress, --quiet\n");
}

bool ParseClasses(const std::string& text, std::vector<std::int32_t>* out) {
  for (const std::string& part : synth::SplitList(text)) {
    const std::size_t dash = part.find('-');
    char* end = nullptr;
    const long a = std::strtol(part.c_str(), &end, 10);
    long b = a;
    if (dash != std::string::npos) b = std::strtol(part.c_str() + dash + 1, &end, 10);
    if (a < 0 || b < a || b >= train::kClasses) return false;
    for (long c = a; c <= b; ++c) out->push_back(static_cast<std::int32_t>(c));
  }
  return !out->empty();
}

bool ParseArgs(int argc, char** argv, TrainArgs* a) {
  for (synth::OptionReader options(argc, argv); options.More();) {
    const std::string s = options.Take();
    std::string v;
    if (s == "--out") {
      if (!options.Value(&a->out)) return false;
    } else if (s == "--charset") {
      if (!options.Value(&a->charset)) return false;
    } else if (s == "--cache-dir") {
      if (!options.Value(&a->cacheDir)) return false;
    } else if (s == "--report") {
      if (!options.Value(&a->report)) return false;
    } else if (s == "--samples") {
      if (!options.Count(&a->samples)) return false;
    } else if (s == "--family-samples") {
      if (!options.Count(&a->familySamples)) return false;
    } else if (s == "--number-samples") {
      if (!options.Count(&a->numberSamples)) return false;
    } else if (s == "--validation-samples") {
      if (!options.Count(&a->validationSamples)) return false;
      a->numberValidationSamples = a->validationSamples * 50;
    } else if (s == "--threads") {
      if (!options.Count(&a->threads)) return false;
    } else if (s == "--seed") {
      if (!options.Value(&v)) return false;
      a->seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (s == "--fonts") {
      if (!options.Value(&v)) return false;
      a->fonts = synth::SplitList(v);
    } else if (s == "--exclude-fonts") {
      if (!options.Value(&v)) return false;
      a->excludeFonts = synth::SplitList(v);
    } else if (s == "--classes") {
      if (!options.Value(&v) || !ParseClasses(v, &a->classes)) return false;
    } else if (s == "--ridge") {
      if (!options.Value(&v)) return false;
      a->training.scatterRidge = std::atof(v.c_str());
      if (a->training.scatterRidge < 0.0) return false;
    } else if (s == "--small-share") {
      if (!options.Value(&v)) return false;
      a->smallShare = std::atof(v.c_str());
      if (a->smallShare < 0.0 || a->smallShare > 1.0) return false;
    } else if (s == "--augment") {
      if (!options.Value(&v)) return false;
      a->augmentShare = std::atof(v.c_str());
      if (a->augmentShare < 0.0 || a->augmentShare > 1.0) return false;
    } else if (s == "--refine-rate") {
      if (!options.Value(&v)) return false;
      a->training.refineRate = std::atof(v.c_str());
    } else if (s == "--refine-epochs") {
      if (!options.Count(&a->training.refineEpochs)) return false;
    } else if (s == "--shrinkage") {
      if (!options.Value(&v)) return false;
      a->training.shrinkage = std::atof(v.c_str());
      if (a->training.shrinkage < 0.0 || a->training.shrinkage > 1.0) return false;
    } else if (s == "--progress") {
      a->forceProgress = true;
    } else if (s == "--no-progress") {
      a->noProgress = true;
    } else if (s == "--quiet") {
      a->quiet = true;
    } else if (s == "--no-check") {
      a->skipCheck = true;
    } else if (s == "--list-fonts") {
      a->listFonts = true;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<SampleJob> MakeJobs(const std::vector<std::int32_t>& classes, const TrainArgs& a,
                                bool validation) {
  std::vector<SampleJob> jobs;
  for (std::int32_t c : classes) {
    std::int32_t count;
    if (synth::IsNumberClass(c)) {
      count = validation ? a.numberValidationSamples : a.numberSamples;
    } else if (c <= synth::kFamilyNameLast) {
      count = validation ? a.validationSamples : a.familySamples;
    } else {
      count = validation ? a.validationSamples : a.samples;
    }
    for (std::int32_t s = 0; s < count; ++s) {
      SampleJob j;
      j.classIndex = c;
      j.sampleIndex = static_cast<std::uint32_t>(s);
      jobs.push_back(j);
    }
  }
  return jobs;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int TrainMain(int argc, char** argv) {
  TrainArgs a;
  if (!ParseArgs(argc, argv, &a)) {
    PrintUsage();
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  if (a.threads <= 0) a.threads = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  const int progressMode = synth::ProgressModeFromFlags(a.forceProgress, a.noProgress || a.quiet);
  a.training.threads = a.threads;
  a.training.progressMode = progressMode;
  a.training.verbose = !a.quiet;
  auto say = [&](const std::string& line) {
    if (!a.quiet) std::fprintf(stderr, "%s\n", line.c_str());
  };

  std::vector<synth::CharsetEntry> charset;
  std::string error;
  if (!synth::ReadCharset(a.charset, train::kClasses, &charset, &error)) {
    std::fprintf(stderr, "idchar-train: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> unknown;
  std::vector<synth::FontSpec> fonts = synth::SelectFonts(a.fonts, a.excludeFonts, &unknown);
  if (!unknown.empty()) {
    std::fprintf(stderr, "idchar-train: unknown font %s (see --list-fonts)\n", unknown[0].c_str());
    return 2;
  }
  synth::SampleUniverse universe;
  synth::BuildUniverse(charset, fonts, &universe, a.threads);
  if (a.listFonts) {
    for (std::size_t f = 0; f < universe.fonts.size(); ++f) {
      std::int32_t chinese = 0, digits = 0;
      for (std::int32_t c = 0; c < train::kClasses; ++c) {
        if (!universe.coverage[f][c]) continue;
        if (synth::IsNumberClass(c)) ++digits;
        else ++chinese;
      }
      std::printf("%-24s %-11s chinese %4d/4399 (weight %.2f)  numbers %2d/11 (weight %.2f)  %s:%d\n",
                  universe.fonts[f].name.c_str(), synth::FontStyleName(universe.fonts[f].style), chinese,
                  universe.fonts[f].chinese ? universe.fonts[f].chineseWeight : 0.0, digits,
                  universe.fonts[f].digitWeight, universe.fonts[f].path.c_str(), universe.fonts[f].faceIndex);
    }
    return 0;
  }
  if (universe.fonts.empty()) {
    std::fprintf(stderr, "idchar-train: none of the faces is installed\n");
    return 1;
  }
  std::vector<std::int32_t> classes = a.classes;
  if (classes.empty())
    for (std::int32_t c = 0; c < train::kClasses; ++c) classes.push_back(c);
  std::int32_t uncovered = 0;
  for (std::int32_t c : classes) {
    if (synth::ChooseFont(universe, c, 1) < 0) ++uncovered;
  }
  say("faces: " + std::to_string(universe.fonts.size()) + "; classes: " + std::to_string(classes.size()) +
      (uncovered ? "; without any face: " + std::to_string(uncovered) : std::string()) +
      "; threads: " + std::to_string(a.threads));

  FeatureSet trainSet, validationSet;
  synth::BatchOptions bo;
  bo.seed = a.seed;
  bo.threads = a.threads;
  bo.progressMode = progressMode;
  bo.stream = 0;
  bo.smallShare = a.smallShare;
  bo.augmentShare = a.augmentShare;
  bo.label = "training";
  auto render = [&](const std::vector<SampleJob>& jobs, const char* name, FeatureSet* set) {
    const std::uint64_t key = synth::FeatureSetKey(universe, jobs, bo);
    char file[64];
    std::snprintf(file, sizeof file, "/%s-%016llx.feat", name, static_cast<unsigned long long>(key));
    const std::string path = a.cacheDir + file;
    if (!a.cacheDir.empty() && synth::LoadFeatureSet(path, key, set)) {
      say(std::string("reusing ") + path);
      return true;
    }
    if (!synth::RenderFeatures(universe, jobs, bo, set)) return false;
    if (!a.cacheDir.empty() && !synth::SaveFeatureSet(path, key, *set))
      std::fprintf(stderr, "idchar-train: cannot write %s\n", path.c_str());
    return true;
  };
  if (!render(MakeJobs(classes, a, false), "training", &trainSet)) {
    std::fprintf(stderr, "idchar-train: cannot set up the feature stages\n");
    return 1;
  }
  bo.stream = 1;
  bo.label = "validation";
  if (!render(MakeJobs(classes, a, true), "validation", &validationSet)) return 1;
  std::int64_t refused = 0;
  for (std::int64_t i = 0; i < trainSet.count; ++i) refused += trainSet.accepted[i] ? 0 : 1;
  {
    char buf[160];
    std::snprintf(buf, sizeof buf, "rendered %lld training and %lld validation samples in %.1f s (%lld not usable)",
                  static_cast<long long>(trainSet.count), static_cast<long long>(validationSet.count),
                  Seconds(start), static_cast<long long>(refused));
    say(buf);
  }

  train::ModelImage model;
  train::TrainingReport report;
  if (!train::TrainModel(trainSet, validationSet, a.training, &model, &report)) {
    std::fprintf(stderr, "idchar-train: training failed\n");
    return 1;
  }
  if (!train::WriteModelFile(a.out, model)) {
    std::fprintf(stderr, "idchar-train: cannot write %s\n", a.out.c_str());
    return 1;
  }
  say("wrote " + a.out);

  // The written file, loaded and ranked by the engine's own classifier.
  std::string checkLine;
  if (!a.skipCheck && validationSet.count > 0) {
    std::vector<eval::RankedSample> ranked;
    if (!eval::RankFeatures(a.out, validationSet, a.threads, &ranked)) {
      std::fprintf(stderr, "idchar-train: the engine does not load %s\n", a.out.c_str());
      return 1;
    }
    std::int64_t n = 0, top1 = 0, top10 = 0;
    for (const eval::RankedSample& r : ranked) {
      if (r.rejected) continue;
      ++n;
      for (std::int32_t k = 0; k < 10; ++k)
        if (r.classes[k] == r.label) {
          top1 += k == 0;
          ++top10;
          break;
        }
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "engine on the validation samples: top-1 %.2f%%, top-10 %.2f%% (%lld samples)",
                  n ? 100.0 * top1 / n : 0.0, n ? 100.0 * top10 / n : 0.0, static_cast<long long>(n));
    checkLine = buf;
    say(checkLine);
  }
  char done[80];
  std::snprintf(done, sizeof done, "done in %.1f s", Seconds(start));
  say(done);
  if (!a.report.empty()) {
    std::ofstream r(a.report);
    r << "# Training report\n\n";
    for (const std::string& l : report.log) r << "- " << l << "\n";
    if (!checkLine.empty()) r << "- " << checkLine << "\n";
    r << "- " << done << "\n";
  }
  return 0;
}

}  // namespace idchar
