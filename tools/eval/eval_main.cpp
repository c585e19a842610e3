/*
 * Measures recognition from the command line. EvalMain reads the options, settles the model
 * directory, class list and faces, and turns each requested field into a list of jobs that
 * eval::RecognisePages renders and recognises. The results are tallied by face, ink height and
 * confused pair, and each field's section is printed before the next field starts. The summary
 * table follows at the end, and its rows can be appended to a file. Bad options, model files,
 * class lists or faces end the run before any page is rendered.
 */
#include "eval_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "charset_table.h"
#include "command_line.h"
#include "common/class_ranges.h"
#include "engine_scoring.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "model_directory.h"
#include "parallel_for.h"
#include "progress_meter.h"

namespace idchar {
namespace {

// The initial values are the defaults that the option texts quote, so change both together.
// threads 0 stands for all cores. No option sets `confusions`, which caps the printed pairs.
struct EvalArgs {
  std::string modelDir;
  std::string charset = synth::DefaultCharsetPath();
  std::string markdown;
  std::string title = "test";
  std::vector<std::string> fonts, excludeFonts, fields = {"family", "chinese", "numbers"};
  std::int32_t samples = 3;
  std::int32_t familySamples = 8;
  std::int32_t numberSamples = 300;
  std::uint64_t seed = 9001;
  std::int32_t threads = 0;
  std::int32_t confusions = 12;
  bool forceProgress = false, noProgress = false;
  synth::SizeMix sizes = synth::SizeMix::kUniform;
  double tinyShare = 0.0;
};

// The options keep pointers into `a` and `sizes`, so both must live until parsing is done. `sizes`
// is plain text here because EvalMain turns it into the enum afterwards.
void AddEvalOptions(CLI::App& app, EvalArgs* a, std::string* sizes) {
  app.description(
      "Renders a test set, recognises it through a model loaded from a directory "
      "and reports the figures.");
  app.add_option("--model-dir", a->modelDir,
                 "directory holding chinese.lib and IdCardCode.dat (default: $IDCHAR_MODEL_DIR, "
                 "else the program's own, else the installed data)")
      ->type_name("DIR");
  app.add_option("--fonts", a->fonts, "faces to render the test set from (default: all installed)")
      ->type_name("A,B")
      ->delimiter(',');
  app.add_option("--exclude-fonts", a->excludeFonts, "leave these faces out")
      ->type_name("A,B")
      ->delimiter(',');
  app.add_option("--samples", a->samples, "renders per Chinese class (default 3)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--family-samples", a->familySamples, "renders per family-name class (default 8)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--number-samples", a->numberSamples, "renders per number class (default 300)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--fields", a->fields, "family,chinese,numbers (default all three)")
      ->type_name("LIST")
      ->delimiter(',')
      ->check(CLI::IsMember({"family", "chinese", "numbers"}));
  app.add_option("--seed", a->seed, "test seed (default 9001; training uses other draws)")
      ->type_name("N");
  app.add_option("--threads", a->threads, "worker threads (default: all cores)")
      ->type_name("N")
      ->check(tools::kNonNegative);
  app.add_option("--sizes", *sizes,
                 "em drawn uniformly over 10.5..70 px (uniform, default), or the training mix "
                 "that oversamples small glyphs (training)")
      ->type_name("uniform|training")
      ->check(CLI::IsMember({"uniform", "training"}));
  app.add_option("--tiny", a->tinyShare,
                 "share of the glyphs (of the small ones in the training mix) printed as a card "
                 "220 to 420 px wide in a photograph shows them (default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--title", a->title, "name of the test set in the table")->type_name("TEXT");
  app.add_option("--markdown", a->markdown, "append the table rows to FILE")->type_name("FILE");
  app.add_option("--charset", a->charset,
                 "class list (default: the source tree's data/charset.tsv)")
      ->type_name("FILE");
  CLI::Option* progress = app.add_flag("--progress", a->forceProgress,
                                       "progress redrawn in place even without a terminal");
  // Giving both flags is a usage error, so neither silently wins.
  app.add_flag("--no-progress", a->noProgress, "no progress lines")->excludes(progress);
}

// All bounds are inclusive. The rendered classes and the searched range are kept apart so that a
// field can be searched more widely than it is rendered.
struct FieldSpec {
  std::string name;
  std::int32_t firstClass, lastClass;  // the classes rendered
  std::int32_t first, last;            // the range searched
  std::int32_t samples;
};

// n counts drawn samples only and is the base of the percentages. A top-1 hit is also a top-10
// hit; a rejected sample is neither.
struct FieldFigures {
  std::int64_t n = 0, top1 = 0, top10 = 0, rejected = 0;
  double microsPerChar = 0.0;
};

// 1 of 3 gives 33.33%. A zero base gives 0.00% instead of a division by zero.
std::string Pct(std::int64_t a, std::int64_t b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f%%", b ? 100.0 * a / b : 0.0);
  return buf;
}

}  // namespace

int EvalMain(int argc, char** argv) {
  EvalArgs a;
  std::string sizes;
  // The whole of argv[0] is compared, so the two-word name appears only when the caller passes
  // exactly that text.
  const std::string program =
      argc > 0 && argv[0] != nullptr && std::string(argv[0]) == "idchar eval" ? "idchar eval"
                                                                              : "idchar-eval";
  CLI::App app;
  tools::SetUpCommandLine(app, program);
  AddEvalOptions(app, &a, &sizes);
  const int parsed = tools::ParseCommandLine(app, argc, argv, false);
  // A negative result means carry on; anything else is the exit status, zero included.
  if (parsed >= 0) return parsed;
  // Without --sizes the text stays empty and the uniform default holds.
  if (sizes == "training") a.sizes = synth::SizeMix::kTraining;
  if (a.threads <= 0) a.threads = tools::HardwareThreads();
  a.modelDir = tools::ChooseModelDirectory(a.modelDir);
  // A model directory that lacks a file is told before any rendering.
  const std::string fault = tools::CheckModelFiles(a.modelDir);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), fault.c_str());
    return tools::kExitNoModel;
  }
  std::vector<synth::CharsetEntry> charset;
  std::string error;
  if (!synth::ReadCharset(a.charset, classes::kTotal, &charset, &error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::string> unknown;
  std::vector<synth::FontSpec> fonts = synth::SelectFonts(a.fonts, a.excludeFonts, &unknown);
  if (!unknown.empty() || fonts.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(),
                 unknown.empty() ? "no face installed" : ("unknown font " + unknown[0]).c_str());
    return 2;
  }
  synth::SampleUniverse u;
  // From here on faces are counted by their place in u.fonts, which the font numbers in the
  // results refer to.
  synth::BuildUniverse(charset, fonts, &u);
  std::string faces;
  for (const synth::FontSpec& f : u.fonts) faces += (faces.empty() ? "" : ",") + f.name;
  std::printf("## %s\n\nfaces: %s; seed %llu; sizes %s; tiny print %.2f\n\n", a.title.c_str(),
              faces.c_str(), static_cast<unsigned long long>(a.seed),
              a.sizes == synth::SizeMix::kUniform ? "uniform" : "training", a.tinyShare);

  // Fields run in the order given, and one named twice is run twice.
  std::vector<FieldSpec> specs;
  for (const std::string& f : a.fields) {
    if (f == "family")
      specs.push_back(
          {"family names", 0, synth::kFamilyNameLast, 0, synth::kFamilyNameLast, a.familySamples});
    else if (f == "chinese")
      specs.push_back({"Chinese", 0, synth::kChineseLast, 0, synth::kChineseLast, a.samples});
    else if (f == "numbers")
      specs.push_back({"numbers", synth::kNumberFirst, synth::kNumberLast, synth::kNumberFirst,
                       synth::kNumberLast, a.numberSamples});
    else {
      std::fprintf(stderr, "%s: unknown field %s\n", program.c_str(), f.c_str());
      return 2;
    }
  }
  const int progressMode = synth::ProgressModeFromFlags(a.forceProgress, a.noProgress);
  std::vector<std::pair<FieldSpec, FieldFigures>> table;
  for (std::size_t fi = 0; fi < specs.size(); ++fi) {
    const FieldSpec& field = specs[fi];
    std::vector<synth::SampleJob> jobs;
    // The font -1 leaves the choice of face to RecognisePages. Seeds come from class, sample
    // number and stream, so raising the sample count keeps the earlier draws and adds new ones.
    for (std::int32_t c = field.firstClass; c <= field.lastClass; ++c)
      for (std::int32_t s = 0; s < field.samples; ++s)
        jobs.push_back({c, static_cast<std::uint32_t>(s), -1});
    eval::PageRunOptions po;
    po.seed = a.seed;
    // Each field gets its own stream, so a class that appears under both family names and Chinese
    // is rendered differently in each. The stream follows the position in the list: numbers are
    // drawn from 9 in the default order but from 7 when asked for alone, and the two runs are not
    // the same test set.
    po.stream = 7 + static_cast<std::uint32_t>(fi);
    po.threads = a.threads;
    po.progressMode = progressMode;
    po.first = field.first;
    po.last = field.last;
    po.label = field.name;
    po.sizes = a.sizes;
    po.tinyShare = a.tinyShare;
    eval::PageRun run;
    // The model is loaded anew for each field. Sections already printed stay on standard output if
    // a later field fails.
    if (!eval::RecognisePages(a.modelDir, u, jobs, po, &run)) {
      std::fprintf(stderr, "%s: %s\n", program.c_str(), run.error.c_str());
      return tools::kExitNoModel;
    }
    FieldFigures fig;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> confusions;
    // Here and in byHeight, element 0 counts samples and element 1 the top-1 hits among them.
    std::vector<std::array<std::int64_t, 2>> byFont(u.fonts.size(), {0, 0});
    const std::int32_t kBuckets = 5;
    // Upper bounds, not included in their bucket. The last one lies above any 16-bit ink height,
    // so the search below always stops inside the array.
    const std::int32_t bucketTop[kBuckets] = {14, 20, 30, 45, 1 << 30};
    std::array<std::array<std::int64_t, 2>, kBuckets> byHeight{};
    for (std::size_t i = 0; i < run.samples.size(); ++i) {
      // A page no face could draw is also marked rejected, but it says nothing about the engine
      // and is left out of every figure.
      if (!run.drawn[i]) continue;
      const eval::RankedSample& r = run.samples[i];
      ++fig.n;
      bool first = false, inTen = false;
      if (r.rejected) {
        ++fig.rejected;
      } else {
        // Read only for samples that were not rejected, because the untouched zeros of a rejected
        // one would count as a hit for class 0.
        first = r.classes[0] == r.label;
        for (std::int32_t k = 0; k < 10; ++k) inTen = inTen || r.classes[k] == r.label;
        if (!first) ++confusions[{r.label, r.classes[0]}];
      }
      fig.top1 += first;
      fig.top10 += inTen;
      // The index is valid because a drawn sample always has its face recorded.
      byFont[run.fonts[i]][0] += 1;
      byFont[run.fonts[i]][1] += first;
      // A height of 14 is not below 14 but is below 20, so it lands in bucket 1, printed as 14-19.
      std::int32_t b = 0;
      while (run.inkHeights[i] >= bucketTop[b]) ++b;
      byHeight[b][0] += 1;
      byHeight[b][1] += first;
    }
    // The mean CPU time per call: 2 s over 4000 calls is 500 us. It does not shrink with more
    // threads, since the seconds are summed over them.
    fig.microsPerChar =
        run.recognitionCalls ? 1e6 * run.recognitionSeconds / run.recognitionCalls : 0.0;
    table.push_back({field, fig});

    std::printf("### %s (classes %d..%d, range %d..%d)\n\n", field.name.c_str(), field.firstClass,
                field.lastClass, field.first, field.last);
    std::printf("%lld samples: top-1 %s, top-10 %s, rejected %s, %.0f us per character\n\n",
                static_cast<long long>(fig.n), Pct(fig.top1, fig.n).c_str(),
                Pct(fig.top10, fig.n).c_str(), Pct(fig.rejected, fig.n).c_str(), fig.microsPerChar);
    std::printf("top-1 by face:");
    for (std::size_t f = 0; f < u.fonts.size(); ++f)
      if (byFont[f][0] > 0)
        std::printf(" %s %s (%lld);", u.fonts[f].name.c_str(),
                    Pct(byFont[f][1], byFont[f][0]).c_str(), static_cast<long long>(byFont[f][0]));
    std::printf("\n\ntop-1 by ink height:");
    // These names spell out bucketTop and must change with it.
    const char* bucketNames[kBuckets] = {"<14", "14-19", "20-29", "30-44", ">=45"};
    for (std::int32_t b = 0; b < kBuckets; ++b)
      if (byHeight[b][0] > 0)
        std::printf(" %s px %s (%lld);", bucketNames[b],
                    Pct(byHeight[b][1], byHeight[b][0]).c_str(),
                    static_cast<long long>(byHeight[b][0]));
    std::vector<std::pair<std::int64_t, std::pair<std::int32_t, std::int32_t>>> worst;
    for (const auto& kv : confusions) worst.push_back({kv.second, kv.first});
    // Highest count first; equal counts go by true class and then read class, so repeated runs
    // print the same order.
    std::sort(worst.begin(), worst.end(), [](const auto& x, const auto& y) {
      return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    std::printf("\n\nworst confusions (true -> read, count):");
    for (std::size_t k = 0; k < worst.size() && k < static_cast<std::size_t>(a.confusions); ++k) {
      const std::int32_t t = worst[k].second.first, p = worst[k].second.second;
      // A read class of -1 has no entry in the charset and is shown as a question mark.
      std::printf(" %s->%s %lld;", charset[t].utf8.c_str(), p >= 0 ? charset[p].utf8.c_str() : "?",
                  static_cast<long long>(worst[k].first));
    }
    std::printf("\n\n");
    // Lets a redirected run show each finished section while the next field is still being
    // recognised.
    std::fflush(stdout);
  }
  std::string rows;
  for (const auto& [field, fig] : table) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "| %s | %s | %lld | %s | %s | %s | %.0f |\n", a.title.c_str(),
                  field.name.c_str(), static_cast<long long>(fig.n), Pct(fig.top1, fig.n).c_str(),
                  Pct(fig.top10, fig.n).c_str(), Pct(fig.rejected, fig.n).c_str(),
                  fig.microsPerChar);
    rows += buf;
  }
  std::printf(
      "| test set | field | samples | top-1 | top-10 | rejected | us/char "
      "|\n|---|---|---|---|---|---|---|\n%s",
      rows.c_str());
  if (!a.markdown.empty()) {
    // Only the rows are appended, without the table head, so several test sets can gather under
    // one head already in the file.
    std::ofstream md(a.markdown, std::ios::app);
    md << rows;
  }
  return 0;
}

}  // namespace idchar
