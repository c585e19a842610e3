/*
 * Measures the card reader on generated photographs whose true field texts are known. RunCardEval
 * starts worker threads that take card indices from a shared counter, make and read cards without
 * a lock, and then score them under one lock into shared totals. Once the threads have joined, the
 * accuracy and reliability tables go to standard output. On request, the outcomes collected while
 * scoring are also fitted into tables from raw score to confidence. The status is 3 for faults in
 * data, fonts or table output and 6 when the model does not load.
 */
#include "card_eval.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "card_sample.h"
#include "lexicon.h"
#include "model_directory.h"
#include "reader.h"

namespace idchar {
namespace cards {
namespace {

// Counts the insertions, deletions and replacements between two lists of characters, keeping a
// single row of the usual table. The elements are whole UTF-8 characters, so one wrong Chinese
// character costs 1 and not its number of bytes. For 1,2,3 against 1,3 the row goes 0 1 2, then 1
// 0 1, 2 1 1 and 3 2 1, and the answer is the final 1.
std::size_t EditDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop has already overwritten in the row
    // itself.
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The characters as printed: birth and validity without their separators,
// the birth's month and day without leading zeros.
std::vector<std::string> PrintedChars(const std::string& field, const std::string& text) {
  // The year is read at position 0, the month at 5 and the day at 8, so 1990-03-05 becomes
  // 1,9,9,0,3,5. A text of another length, such as an empty reading, takes the general path below.
  if (field == "birth" && text.size() == 10) {
    const std::string m = std::to_string(std::stoi(text.substr(5, 2)));
    const std::string d = std::to_string(std::stoi(text.substr(8, 2)));
    return read::SplitUtf8(text.substr(0, 4) + m + d);
  }
  // A validity of 2010.01.02-2030.01.02 keeps its 16 digits. Other fields pass through unchanged.
  std::string kept;
  for (const std::string& c : read::SplitUtf8(text))
    if (!(field == "validity" && (c == "." || c == "-"))) kept += c;
  return read::SplitUtf8(kept);
}

// The chars are counted from the true text. Errors are capped at that length for each card, so
// charErrors never exceeds chars and the unsigned subtraction in the report cannot wrap.
struct FieldScore {
  std::size_t cards = 0, exact = 0, chars = 0, charErrors = 0;
  std::size_t confident = 0, confidentWrong = 0;  // confidence >= 0.9
};

struct Outcome {
  double confidence;  // as reported, through the tables in use
  double score;       // the raw score the tables map: what a refit fits
  bool right;
  bool fitted;  // fields whose rules failed are capped, not calibrated
};

// One instance is shared by the workers, who change it only under the lock in RunCardEval. The
// fields are keyed by the names of the true card, so the number is under "number".
struct Totals {
  std::map<std::string, FieldScore> fields;
  std::vector<Outcome> fieldOutcomes, charOutcomes;
  std::size_t cards = 0, found = 0, sideRight = 0;
  double readSeconds = 0.0;
  bool verbose = false;
  std::string name;  // of the card being scored
};

// Whether any field was read wrong (or no card found).
bool ScoreCard(const CardSample& s, const nlohmann::json& result, Totals* t) {
  ++t->cards;
  if (result.contains("error")) {
    if (t->verbose)
      std::fprintf(stderr, "%s: %s\n", t->name.c_str(), result["error"].get<std::string>().c_str());
    // A card that was not found counts against each of its fields with every character wrong. It
    // adds nothing to the outcome lists, because there is no confidence to judge.
    for (const auto& f : s.face.fields) {
      FieldScore& fs = t->fields[f.first];
      ++fs.cards;
      const std::size_t n = PrintedChars(f.first, f.second).size();
      fs.chars += n;
      fs.charErrors += n;
    }
    return true;
  }
  bool misread = false;
  ++t->found;
  if (result["side"] == s.face.side) ++t->sideRight;
  for (const auto& f : s.face.fields) {
    // The reader's result calls this field id_number while the true card calls it number.
    const std::string key = f.first == "number" ? "id_number" : f.first;
    FieldScore& fs = t->fields[f.first];
    ++fs.cards;
    std::string text;
    double confidence = 0.0, score = 0.0;
    bool satisfied = false;
    const nlohmann::json* chars = nullptr;
    // A field absent from the result keeps an empty text and zero confidence, and is scored as a
    // misreading.
    if (result["fields"].contains(key)) {
      const nlohmann::json& field = result["fields"][key];
      text = field["text"];
      confidence = field["confidence"];
      score = field.value("score", 0.0);
      satisfied = field["checks"].value("rules_satisfied", false);
      chars = &field["chars"];
    }
    // This compares the full text, separators included, whereas the character errors below are
    // counted on the printed characters only.
    const bool right = text == f.second;
    fs.exact += right;
    misread = misread || !right;
    if (!right && t->verbose)
      std::fprintf(stderr, "%s: %s want %s got %s (%.3f)\n", t->name.c_str(), f.first.c_str(),
                   f.second.c_str(), text.c_str(), confidence);
    const std::vector<std::string> truth = PrintedChars(f.first, f.second);
    const std::vector<std::string> got = PrintedChars(f.first, text);
    fs.chars += truth.size();
    // A long false reading cannot cost more than the field holds: eight wrong characters against a
    // true three count as three errors.
    fs.charErrors += std::min(truth.size(), EditDistance(truth, got));
    if (confidence >= 0.9) {
      ++fs.confident;
      fs.confidentWrong += !right;
    }
    t->fieldOutcomes.push_back({confidence, score, right, satisfied});
    // Characters are paired by position, which means something only when the counts agree. After
    // one dropped character, the ones behind it would be judged against the wrong truth.
    if (chars != nullptr && chars->size() == truth.size())
      for (std::size_t i = 0; i < truth.size(); ++i)
        t->charOutcomes.push_back({(*chars)[i]["confidence"].get<double>(),
                                   (*chars)[i].value("score", 0.0), (*chars)[i]["text"] == truth[i],
                                   true});
  }
  return misread;
}

// Reliability: outcomes in bins of confidence, and a monotone fit of
// accuracy against confidence (pool-adjacent-violators over equal-count
// bins) for the calibration table.
void PrintReliability(const char* what, const std::vector<Outcome>& outcomes) {
  // Bins include their lower edge and exclude the upper one. The last edge lies just above 1 so
  // that a confidence of exactly 1.0 is counted, and it is printed as 1.00.
  static const double edges[] = {0.0, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1.0001};
  std::printf("\n%s reliability: confidence bin, count, mean confidence, share right\n", what);
  std::printf("| confidence | %s | mean confidence | right |\n|---|---|---|---|\n", what);
  for (int b = 0; b + 1 < static_cast<int>(sizeof edges / sizeof edges[0]); ++b) {
    std::size_t n = 0, right = 0;
    double sum = 0.0;
    for (const Outcome& o : outcomes)
      if (o.confidence >= edges[b] && o.confidence < edges[b + 1]) {
        ++n;
        right += o.right;
        sum += o.confidence;
      }
    // An empty bin has no mean, and its row would divide by zero.
    if (n == 0) continue;
    std::printf("| %.2f-%.2f | %zu | %.3f | %.1f%% |\n", edges[b], std::min(1.0, edges[b + 1]), n,
                sum / n, 100.0 * right / n);
  }
}

// False when the file cannot be written (a missing directory, a full disk).
bool WriteCalibration(const std::string& path, std::vector<Outcome> outcomes) {
  // The list was passed by value, so removing and sorting leave the caller's totals as they were.
  outcomes.erase(
      std::remove_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return !o.fitted; }),
      outcomes.end());
  std::sort(outcomes.begin(), outcomes.end(),
            [](const Outcome& a, const Outcome& b) { return a.score < b.score; });
  // Holds sums and not averages, so that two blocks merge by plain addition.
  struct Block {
    double sumScore, sumRight;
    std::size_t n;
  };
  std::vector<Block> blocks;
  // Aims at about 25 blocks of at least 20 outcomes: 2000 outcomes give blocks of 80, while 300
  // would give 12 and are raised to 20.
  const std::size_t per = std::max<std::size_t>(20, outcomes.size() / 25);
  for (std::size_t i = 0, end = 0; i < outcomes.size(); i = end) {
    // A short remainder joins the last block: alone, its few outcomes would
    // give the top of the table a lower rate than the block before it.
    end = std::min(outcomes.size(), i + per);
    // With blocks of 20 and 105 outcomes, the block starting at 80 would leave 5 behind, fewer
    // than 10, so it takes them and holds 25.
    if (outcomes.size() - end < per / 2) end = outcomes.size();
    Block b{0, 0, 0};
    for (std::size_t k = i; k < end; ++k) {
      b.sumScore += outcomes[k].score;
      b.sumRight += outcomes[k].right;
      ++b.n;
    }
    blocks.push_back(b);
    // A higher score must not map to a lower share right, so a block that falls below its
    // predecessor is merged into it. After shares of 10/20 and 18/20, a block of 12/20 merges with
    // the second to 30/40 = 0.75, which is above 0.5, and the loop stops. It has to loop because a
    // merged block can fall below the one before it.
    while (blocks.size() >= 2 && blocks[blocks.size() - 2].sumRight / blocks[blocks.size() - 2].n >
                                     blocks.back().sumRight / blocks.back().n) {
      Block last = blocks.back();
      blocks.pop_back();
      blocks.back().sumScore += last.sumScore;
      blocks.back().sumRight += last.sumRight;
      blocks.back().n += last.n;
    }
  }
  std::ofstream out(path);
  out << "// raw score, calibrated: fitted by `idchar eval-cards --calibration-out` on\n"
      << "// " << outcomes.size()
      << " outcomes (calibration seeds, not the evaluation's).\n{0.0, 0.0},\n";
  // Each block's share right with one success and one failure added, so
  // that a block with no error does not promise certainty.
  auto rate = [](const Block& b) { return (b.sumRight + 1.0) / (b.n + 2.0); };
  // Starts at 0 because the point {0.0, 0.0} is already written.
  double last = 0.0;
  for (const Block& b : blocks) {
    const double raw = b.sumScore / b.n;
    if (raw <= last) continue;  // the table's raw scores rise strictly
    // A block of 80 outcomes with no error is written as 81/82, about 0.988.
    out << "{" << raw << ", " << rate(b) << "},  // " << b.n << " outcomes\n";
    last = raw;
  }
  // Ends the table at a raw score of 1 with the last block's rate. Without any outcomes, the table
  // is just the two points {0, 0} and {1, 1}.
  if (last < 1.0) out << "{1.0, " << (blocks.empty() ? 1.0 : rate(blocks.back())) << "},\n";
  // Closing flushes what is still buffered, so the stream's state tells whether everything was
  // written only after this.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// The options are bound to the fields of o, which therefore must outlive the parsing. An option
// that is not given leaves its field as it was.
void AddEvalOptions(CLI::App* app, EvalOptions* o) {
  app->add_option("--count", o->count, "cards to read");
  app->add_option("--seed", o->seed, "run seed (held out from the seeds used to calibrate)");
  app->add_option("--side", o->side, "front, back or both")
      ->check(CLI::IsMember({"front", "back", "both"}));
  app->add_option("--model-dir,--model", o->modelDirectory,
                  "directory with IdCardCode.dat and chinese.lib");
  // Each width is checked on its own, so a minimum above the maximum gets through here and is
  // settled in RunCardEval.
  app->add_option("--min-width", o->minWidth, "narrowest photograph, pixels")
      ->check(CLI::Range(200, 8000));
  app->add_option("--max-width", o->maxWidth, "widest photograph, pixels")
      ->check(CLI::Range(200, 8000));
  // At least one thread is required, because the cards are read only by the workers.
  app->add_option("--threads", o->threads, "reading threads")->check(CLI::Range(1, 64));
  app->add_flag("--verbose", o->verbose, "list every field read wrong (on standard error)");
  app->add_option("--save-misread", o->misreadDirectory,
                  "write the photograph of every card with a field read wrong to DIR "
                  "(card-INDEX.png, lossless, so it reads as it did here)");
  app->add_option("--calibration-out", o->calibrationOut,
                  "write fitted confidence tables to PREFIX_chars.inc and PREFIX_fields.inc");
}

int RunCardEval(const EvalOptions& options) {
  const IdentityMaker maker(options.dataDirectory);
  if (!maker.ok()) {
    std::fprintf(stderr, "eval-cards: %s\n", maker.error().c_str());
    return 3;
  }
  const std::string dir = tools::ChooseModelDirectory(options.modelDirectory);
  // The model is loaded once and shared, while each worker makes its own recognition context from
  // it.
  const ModelLoad load = RecognitionModel::Load(dir);
  if (!load.model) {
    std::fprintf(stderr, "eval-cards: the model did not load from %s: %s\n", dir.c_str(),
                 load.error.c_str());
    return 6;
  }
  PhotoOptions photo;
  photo.minWidth = options.minWidth;
  // A maximum below the minimum is raised to it: 1200 and 800 give photographs 1200 pixels wide.
  photo.maxWidth = std::max(options.minWidth, options.maxWidth);
  Totals totals;
  totals.verbose = options.verbose;
  std::mutex lock;
  // Each increment hands an index to a single worker. Samples are requested by seed and index, not
  // by thread.
  std::atomic<std::uint32_t> next{0};
  bool fontsMissing = false;
  const auto start = std::chrono::steady_clock::now();
  auto worker = [&] {
    CardFonts fonts;
    // Fonts are opened per thread. A worker without them only sets the flag and leaves, and the
    // fault is reported after the join.
    if (!fonts.ok()) {
      std::lock_guard<std::mutex> g(lock);
      fontsMissing = true;
      return;
    }
    RecognitionContext context(load.model);
    for (std::uint32_t i; (i = next++) < options.count;) {
      const CardSample s = MakeCardSample(maker, fonts, options.seed, i, options.side, photo);
      cv::Mat rgb;
      // OpenCV keeps the photograph in BGR order, while the view is filled from an RGB copy. The
      // view only points into that copy, so rgb must live until ReadCard has returned.
      cv::cvtColor(s.photo.image, rgb, cv::COLOR_BGR2RGB);
      read::ImageView view;
      view.pixels = rgb.data;
      view.width = rgb.cols;
      view.height = rgb.rows;
      view.channels = 3;
      view.stride = static_cast<std::ptrdiff_t>(rgb.step);
      // The clock covers the reading alone, without making the photograph or converting its
      // colours.
      const auto t0 = std::chrono::steady_clock::now();
      const nlohmann::json result = read::ReadCard(context, view);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Held to the end of the iteration, because the name set below is used by the messages in
      // ScoreCard and must not be replaced by another worker meanwhile.
      std::lock_guard<std::mutex> g(lock);
      totals.readSeconds += seconds;
      totals.name =
          "card " + std::to_string(i) + " (" + std::to_string(s.photo.image.cols) + " px)";
      const bool misread = ScoreCard(s, result, &totals);
      // The original BGR image is saved, as imwrite expects that order. A failed write is reported
      // but does not end the run.
      if (misread && !options.misreadDirectory.empty()) {
        char name[32];
        // Card 7 becomes /card-00007.png. Even a ten-digit index needs only 21 of the 32 bytes.
        std::snprintf(name, sizeof name, "/card-%05u.png", i);
        if (!cv::imwrite(options.misreadDirectory + name, s.photo.image))
          std::fprintf(stderr, "eval-cards: cannot write %s%s\n", options.misreadDirectory.c_str(),
                       name);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < options.threads; ++t) threads.emplace_back(worker);
  // From here on the totals are read without the lock, since no worker is left to change them.
  for (std::thread& t : threads) t.join();
  if (fontsMissing) {
    // The workers' font sets are gone by now, so a new one is made to list the missing files.
    std::fprintf(stderr, "eval-cards: font files missing: %s\n", CardFonts().missing().c_str());
    return 3;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The share of right sides is taken from the cards found, not from the cards read. The lower
  // bound of 1 avoids a division by zero when there are none.
  std::printf("%zu cards (seed %llu, %s, %d-%d px), card found in %.1f%%, side right in %.1f%%\n",
              totals.cards, static_cast<unsigned long long>(options.seed), options.side.c_str(),
              photo.minWidth, photo.maxWidth,
              100.0 * totals.found / std::max<std::size_t>(1, totals.cards),
              100.0 * totals.sideRight / std::max<std::size_t>(1, totals.found));
  std::printf(
      "\n| field | cards | exact | characters | confidence >= 0.9: share | of those wrong "
      "|\n|---|---|---|---|---|---|\n");
  // Fixes the order of the rows. A field that was on none of the cards, as with a run on one side
  // only, has no entry and is left out.
  for (const char* f :
       {"name", "sex", "ethnic", "birth", "address", "number", "authority", "validity"}) {
    const auto it = totals.fields.find(f);
    if (it == totals.fields.end()) continue;
    const FieldScore& s = it->second;
    // An entry is created and its card counted in the same step of ScoreCard, so cards is at least
    // 1 here.
    std::printf("| %s | %zu | %.2f%% | %.2f%% | %.1f%% | %.2f%% |\n", f, s.cards,
                100.0 * s.exact / s.cards,
                100.0 * (s.chars - s.charErrors) / std::max<std::size_t>(1, s.chars),
                100.0 * s.confident / s.cards,
                100.0 * s.confidentWrong / std::max<std::size_t>(1, s.confident));
  }
  PrintReliability("fields", totals.fieldOutcomes);
  PrintReliability("characters", totals.charOutcomes);
  // Reading time is summed over the threads, while the rate uses elapsed time. With four threads
  // and 100 cards of 200 ms, the sum is 20 s and the line still says 200 ms per card, though the
  // run may take far less than 20 s.
  std::printf(
      "\nreading: %.1f ms per card (read only, %d thread%s), %.2f cards per second overall with "
      "rendering\n",
      1000.0 * totals.readSeconds / std::max<std::size_t>(1, totals.cards), options.threads,
      options.threads == 1 ? "" : "s", totals.cards / wall);
  if (!options.calibrationOut.empty()) {
    const std::pair<const char*, const std::vector<Outcome>*> tables[] = {
        {"_chars.inc", &totals.charOutcomes}, {"_fields.inc", &totals.fieldOutcomes}};
    // The option is a prefix, so out/t gives out/t_chars.inc and out/t_fields.inc. The first table
    // that cannot be written ends the run with status 3, after the report has been printed.
    for (const auto& [suffix, outcomes] : tables) {
      const std::string path = options.calibrationOut + suffix;
      if (!WriteCalibration(path, *outcomes)) {
        std::fprintf(stderr, "eval-cards: cannot write %s\n", path.c_str());
        return 3;
      }
    }
    std::printf("calibration tables written to %s_chars.inc and %s_fields.inc\n",
                options.calibrationOut.c_str(), options.calibrationOut.c_str());
  }
  return 0;
}

}  // namespace cards
}  // namespace idchar
