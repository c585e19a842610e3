/*
 * Runs a whole training from the command line: options, class list, faces, rendered samples,
 * training, model file, check by the engine, report. TrainMain drives the steps in that order and
 * stops with a non-zero code at the first that fails, so cheap checks of input and output paths
 * come before the long rendering. One batch options object serves both sample sets and is changed
 * between the two render calls. Progress and messages go to stderr, while the font listing goes to
 * stdout.
 */
#include "train_main.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "charset_list.h"
#include "charset_table.h"
#include "command_line.h"
#include "discriminant_training.h"
#include "engine_scoring.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "model_tables.h"
#include "parallel_for.h"
#include "progress_meter.h"

namespace idchar {
namespace {

using synth::FeatureSet;
using synth::SampleJob;

// The values here are the defaults: an option that is not given leaves its field alone. MakeJobs
// reads the sample counts, the shares go into the batch options, and the nested training options
// go to TrainModel once TrainMain has completed them.
struct TrainArgs {
  std::string out = "chinese.lib";
  std::string charset = synth::DefaultCharsetPath();
  std::string report;
  std::string cacheDir;
  // Renders are what still moves unseen faces (Song and Kai above all);
  // these use the time budget of the default training.
  std::int32_t samples = 480;         // per Chinese class
  std::int32_t familySamples = 600;   // per family-name class
  std::int32_t numberSamples = 6000;  // per number class
  std::int32_t validationSamples = 4;
  // Fifty times the count for the other classes, the same ratio that --validation-samples applies.
  std::int32_t numberValidationSamples = 200;
  std::uint64_t seed = 20240601;
  double smallShare = 0.8;
  double augmentShare = 0.0;
  double cameraShare = 0.0;
  double dotShare = 0.0;
  // Tiny print (cards 220 to 420 px wide in a photograph) in the class
  // tables but not in the projection: the reader's small photographs gain,
  // ordinary print keeps its figures.
  double tinyShare = 0.1;
  // 0 or less is replaced by the hardware thread count before anything uses it.
  std::int32_t threads = 0;
  std::vector<std::string> fonts, excludeFonts;
  std::vector<std::int32_t> classes;  // empty: all
  bool forceProgress = false, noProgress = false, quiet = false, listFonts = false;
  bool skipCheck = false;
  train::TrainingOptions training;
};

// "0-9,4399-4409": class indices and inclusive ranges.
bool ParseClasses(const std::string& text, std::vector<std::int32_t>* out) {
  for (const std::string& part : synth::SplitList(text)) {
    // Without a dash, the substr up to npos takes the whole part and last becomes a copy of first,
    // so "7" is read as the range 7-7.
    const std::size_t dash = part.find('-');
    const std::string first = part.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : part.substr(dash + 1);
    // Digits only, so signs and spaces fail, and at most six of them, so that strtol cannot
    // overflow a long.
    auto number = [](const std::string& t, long* v) {
      if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 6)
        return false;
      *v = std::strtol(t.c_str(), nullptr, 10);
      return true;
    };
    long a = 0;
    long b = 0;
    // b is the larger end, so testing it against kClasses bounds both: 4399-4409 passes, 4400-4410
    // and 9-0 do not. On failure the classes of earlier parts stay in out, so the caller must drop
    // the list.
    if (!number(first, &a) || !number(last, &b) || b < a || b >= train::kClasses) return false;
    // Order and repeats are kept: "3,1-3" gives 3, 1, 2, 3.
    for (long c = a; c <= b; ++c) out->push_back(static_cast<std::int32_t>(c));
  }
  // An empty result counts as an error because TrainMain takes an empty list to mean all classes.
  return !out->empty();
}

// Binds each option to its field, so a and classes must outlive the parse. The checks attached
// here keep shares within 0 to 1 and turn bad values away during parsing. The defaults quoted in
// the help texts are written by hand and must follow the initializers in TrainArgs and
// TrainingOptions.
void AddTrainOptions(CLI::App& app, TrainArgs* a, std::string* classes) {
  app.description(
      "Renders samples, trains the classifier and writes the model file, with "
      "the code table IdCardCode.dat beside it. Same seed, same file.");
  app.add_option("--out", a->out,
                 "model file to write (default chinese.lib); IdCardCode.dat "
                 "is written to the same directory")
      ->type_name("FILE");
  app.add_option("--charset", a->charset,
                 "class list (default: the source tree's data/charset.tsv)")
      ->type_name("FILE");
  app.add_option("--samples", a->samples, "renders per Chinese class (default 480)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--family-samples", a->familySamples,
                 "renders per family-name class 0..712 (default 600)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--number-samples", a->numberSamples, "renders per number class (default 6000)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  // One option sets both counts: 4 gives 4 and 200, and 0 turns validation off for all classes.
  // The upper limit keeps the product at 50,000,000, well inside 32 bits.
  app.add_option_function<std::int32_t>(
         "--validation-samples",
         [a](std::int32_t n) {
           a->validationSamples = n;
           a->numberValidationSamples = n * 50;
         },
         "held-out renders per class for tuning (default 4; numbers 200)")
      ->type_name("N")
      ->check(CLI::Range(0, 1000000));
  app.add_option("--small-share", a->smallShare,
                 "share of small glyphs (em 10.5..22 px) among the renders (default 0.8; the "
                 "rest: 22..40 and 40..70 px)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--augment", a->augmentShare,
                 "share of glyphs given a style their face lacks: weight, contrast, width, slant, "
                 "rounding, distortion (default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--camera", a->cameraShare,
                 "share of small glyphs photographed as a phone camera does: blur of linear "
                 "light, sharpening (default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--dots", a->dotShare,
                 "share of glyphs whose dots are drawn as short slanted strokes and whose short "
                 "strokes are drawn as dots (default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--tiny", a->tinyShare,
                 "share of the small glyphs printed as a card 220 to 420 px wide in a photograph "
                 "shows them: em 7..10.5 px, sampled down without averaging, photographed, "
                 "enlarged again (default 0.1)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--seed", a->seed, "run seed (default 20240601); same seed, same file")
      ->type_name("N");
  app.add_option("--threads", a->threads, "worker threads (default: all cores)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--fonts", a->fonts, "only these faces")->type_name("A,B")->delimiter(',');
  app.add_option("--exclude-fonts", a->excludeFonts, "leave these faces out")
      ->type_name("A,B")
      ->delimiter(',');
  // Kept as text and parsed in TrainMain, which can then quote the whole list in its error
  // message.
  app.add_option("--classes", *classes,
                 "train only these classes, e.g. 0-9,4399-4409 (others get means no feature "
                 "vector comes near)")
      ->type_name("LIST");
  app.add_option("--refine-epochs", a->training.refineEpochs,
                 "epochs of discriminative refinement of the means (default 0: off)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--refine-rate", a->training.refineRate, "step of that refinement (default 0.05)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--ridge", a->training.scatterRidge,
                 "added to the within-class scatter, relative to its mean variance, before the "
                 "discriminant (default 0.2)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--small-scatter-weight", a->training.smallScatterWeight,
                 "weight of the glyphs under 14 px of ink in the within-class scatter of the "
                 "discriminant, against 1 for the others (default 1)")
      ->type_name("X")
      ->check(CLI::PositiveNumber);
  app.add_option("--tiny-mean-weight", a->training.tinyMeanWeight,
                 "weight of the tiny-print samples (--tiny) in the class means, against 1 for the "
                 "others (default 1)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--tiny-scatter-weight", a->training.tinyScatterWeight,
                 "weight of the tiny-print samples in the within-class scatter of the "
                 "discriminant (default 0)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--pair-weighting", a->training.pairWeighting,
                 "share of the between-class scatter formed from pairs of classes weighted by "
                 "their nearness (default 0: the class means about their centre)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--style-scatter-weight", a->training.styleScatterWeight,
                 "weight of the scatter between the style groups' class means in the "
                 "within-class scatter of the discriminant (default 1: as sampled)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--shrinkage", a->training.shrinkage,
                 "class covariance toward the pooled one (default 0.3)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  // Replaces the list of candidate factors by a single one, so there is nothing left to choose
  // between on the validation samples.
  app.add_option_function<double>(
         "--divisor-factor", [a](double f) { a->training.divisorFactors = {f}; },
         "the MQDF divisor as this multiple of the mean minor eigenvalue, instead of the "
         "multiple that ranks the validation samples best")
      ->type_name("X")
      ->check(CLI::PositiveNumber);
  app.add_option("--number-refine-rate", a->training.numberRefineRate,
                 "step of the refinement of the means for the number classes (default 0: their "
                 "plain means)")
      ->type_name("X")
      ->check(tools::kNonNegative);
  app.add_option("--number-shrinkage", a->training.numberShrinkage,
                 "class covariance toward the pooled one for the number classes (default 0.3)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--report", a->report, "write the training figures (markdown)")->type_name("FILE");
  app.add_option("--cache-dir", a->cacheDir,
                 "keep the rendered feature sets there and reuse them while nothing that fixes "
                 "them changes (for tuning)")
      ->type_name("DIR");
  app.add_flag("--no-check", a->skipCheck,
               "skip the final ranking of the validation set by the engine");
  app.add_flag("--list-fonts", a->listFonts, "print the faces and their coverage, then exit");
  CLI::Option* progress = app.add_flag("--progress", a->forceProgress,
                                       "progress redrawn in place even without a terminal");
  // CLI11 rejects --progress and --no-progress together; --quiet has no such exclusion.
  app.add_flag("--no-progress", a->noProgress, "no progress lines")->excludes(progress);
  app.add_flag("--quiet", a->quiet, "no progress and no log lines");
}

// The directory a file goes to ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  // Both separators count, so Windows paths work too: "models/a.lib" gives "models", and "/a.lib"
  // keeps its slash and gives "/" rather than an empty string.
  const std::string::size_type slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Creates and removes `path` + a suffix: false when the directory refuses.
bool CanWriteBeside(const std::string& path) {
  // A separate name is probed because opening the target itself with "wb" would empty an existing
  // model long before a new one is ready. After a failed open the caller reads errno.
  const std::string probe = path + ".write-check";
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (f == nullptr) return false;
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// Lists the jobs class by class, with sample indices from 0 up to the count for that kind of
// class. With the defaults and all classes, training gets 713 x 600 + 3686 x 480 + 11 x 6000 =
// 2,263,080 jobs and validation 4399 x 4 + 11 x 200 = 19,796. A count of 0 gives the class no
// jobs.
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

// The steady clock keeps the figure right when the system time is changed during a long run.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Returns 0 on success, 1 when a step fails, 2 for an unknown face, and the parser's or the usage
// code for bad arguments.
int TrainMain(int argc, char** argv) {
  TrainArgs a;
  std::string classList;
  // The name decides how messages and help refer to the program: an argv[0] of exactly "idchar
  // train" is kept, and everything else, a missing argv[0] included, becomes "idchar-train".
  const std::string program =
      argc > 0 && argv[0] != nullptr && std::string(argv[0]) == "idchar train" ? "idchar train"
                                                                               : "idchar-train";
  CLI::App app;
  tools::SetUpCommandLine(app, program);
  AddTrainOptions(app, &a, &classList);
  // A result of 0 or more is an exit code and ends the run here; a negative one means carry on.
  const int parsed = tools::ParseCommandLine(app, argc, argv, false);
  if (parsed >= 0) return parsed;
  if (!classList.empty() && !ParseClasses(classList, &a.classes)) {
    std::fprintf(
        stderr, "%s: --classes wants indices and ranges of 0..4409, e.g. 0-9,4399-4409, not '%s'\n",
        program.c_str(), classList.c_str());
    return tools::kExitUsage;
  }
  const auto start = std::chrono::steady_clock::now();
  // Must come before the copy into the training options below, or the trainer would be handed the
  // unresolved 0.
  if (a.threads <= 0) a.threads = tools::HardwareThreads();
  const int progressMode = synth::ProgressModeFromFlags(a.forceProgress, a.noProgress || a.quiet);
  a.training.threads = a.threads;
  a.training.progressMode = progressMode;
  a.training.verbose = !a.quiet;
  // Silenced by --quiet, unlike the error messages, which are printed directly.
  auto say = [&](const std::string& line) {
    if (!a.quiet) std::fprintf(stderr, "%s\n", line.c_str());
  };

  std::vector<synth::CharsetEntry> charset;
  std::string error;
  if (!synth::ReadCharset(a.charset, train::kClasses, &charset, &error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  // The code table beside the model, so the directory is a model directory;
  // made from the same class list, checked before any training.
  std::vector<codes::CharsetClass> codeClasses;
  // Listing the faces writes no files, so it needs neither the code table nor writable
  // directories.
  if (!a.listFonts && !codes::ReadCharsetFile(a.charset, &codeClasses, &error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  const std::string codePath = DirectoryOf(a.out) + "/IdCardCode.dat";
  // The probes stop at the first refusal, so errno in the message belongs to the path that failed.
  if (!a.listFonts && (!CanWriteBeside(a.out) || !CanWriteBeside(codePath))) {
    std::fprintf(stderr, "%s: cannot write %s (or IdCardCode.dat beside it): %s\n", program.c_str(),
                 a.out.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<std::string> unknown;
  std::vector<synth::FontSpec> fonts = synth::SelectFonts(a.fonts, a.excludeFonts, &unknown);
  // Only the first unknown name is reported. Going on without it would train on a different set of
  // faces than the one asked for.
  if (!unknown.empty()) {
    std::fprintf(stderr, "%s: unknown font %s (see --list-fonts)\n", program.c_str(),
                 unknown[0].c_str());
    return 2;
  }
  synth::SampleUniverse universe;
  // The universe joins the class list with the selected faces; the listing, the coverage count,
  // the rendering and the style groups below all read from it.
  synth::BuildUniverse(charset, fonts, &universe, a.threads);
  if (a.listFonts) {
    for (std::size_t f = 0; f < universe.fonts.size(); ++f) {
      std::int32_t chinese = 0, digits = 0;
      for (std::int32_t c = 0; c < train::kClasses; ++c) {
        // Coverage is indexed by face first, then by class.
        if (!universe.coverage[f][c]) continue;
        if (synth::IsNumberClass(c))
          ++digits;
        else
          ++chinese;
      }
      // A face not marked for Chinese shows weight 0 whatever its chineseWeight holds, though its
      // covered Chinese classes are still counted.
      std::printf(
          "%-24s %-11s chinese %4d/4399 (weight %.2f)  numbers %2d/11 (weight %.2f)  %s:%d\n",
          universe.fonts[f].name.c_str(), synth::FontStyleName(universe.fonts[f].style), chinese,
          universe.fonts[f].chinese ? universe.fonts[f].chineseWeight : 0.0, digits,
          universe.fonts[f].digitWeight, universe.fonts[f].path.c_str(),
          universe.fonts[f].faceIndex);
    }
    return 0;
  }
  // Tested after the listing, so --list-fonts with no face found prints nothing and still
  // succeeds.
  if (universe.fonts.empty()) {
    std::fprintf(stderr, "%s: none of the faces is installed\n", program.c_str());
    return 1;
  }
  std::vector<std::int32_t> classes = a.classes;
  if (classes.empty())
    for (std::int32_t c = 0; c < train::kClasses; ++c) classes.push_back(c);
  std::int32_t uncovered = 0;
  for (std::int32_t c : classes) {
    // A negative result means that no face can draw the class. Such classes are only counted for
    // the message; they stay in the list and still get jobs.
    if (synth::ChooseFont(universe, c, 1) < 0) ++uncovered;
  }
  say("faces: " + std::to_string(universe.fonts.size()) +
      "; classes: " + std::to_string(classes.size()) +
      (uncovered ? "; without any face: " + std::to_string(uncovered) : std::string()) +
      "; threads: " + std::to_string(a.threads));

  FeatureSet trainSet, validationSet;
  // The share settings are the same for training and validation, so the trainer tunes on the same
  // mix of sizes and effects that it learns from.
  synth::BatchOptions bo;
  bo.seed = a.seed;
  bo.threads = a.threads;
  bo.progressMode = progressMode;
  bo.stream = 0;
  bo.smallShare = a.smallShare;
  bo.augmentShare = a.augmentShare;
  bo.cameraShare = a.cameraShare;
  bo.dotShare = a.dotShare;
  bo.tinyShare = a.tinyShare;
  bo.label = "training";
  // Fills a set from the cache or by rendering. It captures bo by reference, so each call uses the
  // stream and label set just before it, and the key is computed afresh from the universe, the
  // jobs and those options.
  auto render = [&](const std::vector<SampleJob>& jobs, const char* name, FeatureSet* set) {
    const std::uint64_t key = synth::FeatureSetKey(universe, jobs, bo);
    char file[64];
    // The key is part of the name as 16 hex digits, so sets made with different settings can lie
    // side by side in one directory. The longest name, for validation, takes 33 characters and
    // fits the buffer.
    std::snprintf(file, sizeof file, "/%s-%016llx.feat", name,
                  static_cast<unsigned long long>(key));
    const std::string path = a.cacheDir + file;
    // A set that does not load is no error: it is rendered below and saved under the same path.
    if (!a.cacheDir.empty() && synth::LoadFeatureSet(path, key, set)) {
      say(std::string("reusing ") + path);
      return true;
    }
    if (!synth::RenderFeatures(universe, jobs, bo, set)) return false;
    // A failed save only warns, since the rendered set is already in memory and the training can
    // go on.
    if (!a.cacheDir.empty() && !synth::SaveFeatureSet(path, key, *set))
      std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), path.c_str());
    return true;
  };
  if (!render(MakeJobs(classes, a, false), "training", &trainSet)) {
    std::fprintf(stderr, "%s: cannot set up the feature stages\n", program.c_str());
    return 1;
  }
  // Validation jobs repeat the class and sample indices of training jobs, and the seed is the same
  // too. The stream number is what sets the held-out samples apart, so it must change before the
  // second render call.
  bo.stream = 1;
  bo.label = "validation";
  if (!render(MakeJobs(classes, a, true), "validation", &validationSet)) return 1;
  std::int64_t refused = 0;
  // Covers the training set alone; validation samples that were not accepted are not in this
  // figure.
  for (std::int64_t i = 0; i < trainSet.count; ++i) refused += trainSet.accepted[i] ? 0 : 1;
  {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "rendered %lld training and %lld validation samples in %.1f s (%lld not usable)",
                  static_cast<long long>(trainSet.count),
                  static_cast<long long>(validationSet.count), Seconds(start),
                  static_cast<long long>(refused));
    say(buf);
  }

  // Pushed in the order of universe.fonts, because the trainer looks a group up by face index.
  // Sorting or skipping faces here would assign samples to the wrong style.
  for (const synth::FontSpec& f : universe.fonts)
    a.training.fontGroups.push_back(static_cast<std::int32_t>(f.style));
  train::ModelImage model;
  train::TrainingReport report;
  if (!train::TrainModel(trainSet, validationSet, a.training, &model, &report)) {
    std::fprintf(stderr, "%s: training failed\n", program.c_str());
    return 1;
  }
  // The model goes first and the code table second, so if the second write fails, the new model is
  // already in place.
  if (!train::WriteModelFile(a.out, model)) {
    std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), a.out.c_str());
    return 1;
  }
  if (!codes::WriteCodeTableFile(codePath, codeClasses, &error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  say("wrote " + a.out + " and " + codePath);

  // The written file, loaded and ranked by the engine's own classifier.
  std::string checkLine;
  // With --validation-samples 0 there is nothing to rank, and the check is left out just as with
  // --no-check.
  if (!a.skipCheck && validationSet.count > 0) {
    std::vector<eval::RankedSample> ranked;
    // Reads the file back from disk rather than using the tables in memory, so the layout is
    // tested along with the ranking. A failure ends the run with 1, although both files have been
    // written.
    if (!eval::RankFeatures(a.out, validationSet, a.threads, &ranked)) {
      std::fprintf(stderr, "%s: the engine does not load %s\n", program.c_str(), a.out.c_str());
      return 1;
    }
    std::int64_t n = 0, top1 = 0, top10 = 0;
    for (const eval::RankedSample& r : ranked) {
      // Rejected samples count neither as hits nor in n, so the percentages refer to the ranked
      // samples alone.
      if (r.rejected) continue;
      ++n;
      // Needs at least ten ranked classes per sample. A label in first place raises both counters,
      // one in third place only top10, and the break stops at the first match.
      for (std::int32_t k = 0; k < 10; ++k)
        if (r.classes[k] == r.label) {
          top1 += k == 0;
          ++top10;
          break;
        }
    }
    char buf[160];
    // The factor 100.0 comes first to make the division floating point: 180 hits of 200 give
    // 90.00. With every sample rejected, n is 0 and both rates print as 0.
    std::snprintf(buf, sizeof buf,
                  "engine on the validation samples: top-1 %.2f%%, top-10 %.2f%% (%lld samples)",
                  n ? 100.0 * top1 / n : 0.0, n ? 100.0 * top10 / n : 0.0,
                  static_cast<long long>(n));
    checkLine = buf;
    say(checkLine);
  }
  char done[80];
  // Measured from just after the argument parsing, so it includes the rendering and the engine
  // check.
  std::snprintf(done, sizeof done, "done in %.1f s", Seconds(start));
  say(done);
  // Holds the trainer's log, then the check result if the check ran, then the time. The last two
  // are written even under --quiet, which only keeps them off stderr.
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
