/*
 * Runs character recognition over image files on several threads and prints the results in input
 * order. The registered command checks its arguments and calls RunRecognise, which loads one model
 * and shares out either the images or, for a single image with several boxes, the boxes. Each
 * worker has its own context and builds Recognition records through RecogniseImage.
 * OrderedPrinter, shared by the workers, holds finished records back until their turn and gathers
 * the exit status.
 */
#include "recognise_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "charset_list.h"
#include "code_names.h"
#include "commands.h"
#include "exit_status.h"
#include "ink_box.h"
#include "json_output.h"
#include "model_directory.h"
#include "parallel_for.h"
#include "progress_meter.h"
#include "recognise_arguments.h"

namespace idchar {
namespace cli {
namespace {

constexpr char kProgram[] = "idchar recognise";

// Right and bottom are exclusive and may equal the image size: 0,0,20,30 fits a 20x30 image, while
// 5,5,5,9 is empty and fails.
bool BoxInside(const Box& b, const tools::GreyImage& image) {
  return b.left >= 0 && b.top >= 0 && b.left < b.right && b.top < b.bottom &&
         b.right <= image.width && b.bottom <= image.height;
}

int ExitOfRead(tools::ImageReadResult result) {
  switch (result) {
    case tools::ImageReadResult::kRead:
      return kExitRecognised;
    case tools::ImageReadResult::kMissing:
      return kExitImageMissing;
    case tools::ImageReadResult::kUnreadable:
      return kExitImageUnreadable;
    case tools::ImageReadResult::kTooLarge:
      return kExitImageTooLarge;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator is not handled.
  return kExitImageUnreadable;
}

// A failure that ends the run before any image: on stderr, and as the one
// JSON line under --json.
int Fatal(const RecogniseOptions& o, int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  if (o.output == Output::kJson)
    std::fputs(tools::JsonLine(tools::ErrorJson(status, message)).c_str(), stdout);
  return status;
}

// Prints each image's results in the order the images were given, as soon
// as every earlier image is done.
class OrderedPrinter {
 public:
  // Keeps a reference to the options, which must outlive the printer. There is one slot per image,
  // and Done must be called for each of them.
  OrderedPrinter(const RecogniseOptions& o, std::size_t images)
      : options_(o), names_(codes::EmbeddedCharsetText()), done_(images), results_(images) {}

  // Workers may call this in any order. If images finish as 2, 0, 1, the first call prints
  // nothing, the second prints image 0, and the third prints 1 and then 2. An image that is never
  // reported would hold back all those after it.
  void Done(std::size_t image, std::vector<Recognition> results) {
    // Guards the slots, next_, the status and the output. It also covers done_, whose packed bits
    // cannot be written by separate threads without a lock.
    std::lock_guard<std::mutex> lock(mutex_);
    results_[image] = std::move(results);
    done_[image] = true;
    while (next_ < done_.size() && done_[next_]) {
      for (const Recognition& r : results_[next_]) Print(r);
      // Frees the records once printed, so a long batch holds only those still waiting for an
      // earlier image.
      results_[next_].clear();
      ++next_;
    }
    std::fflush(stdout);
  }

  // Read without the lock, so call it only after the last Done.
  int exitStatus() const { return exitStatus_; }

 private:
  // Called with mutex_ held. A failed record gives a line on stderr and also goes through the
  // chosen format to stdout.
  void Print(const Recognition& r) {
    exitStatus_ = std::max(exitStatus_, r.exitStatus);
    if (Failed(r)) std::fprintf(stderr, "%s: %s\n", kProgram, r.error.c_str());
    std::string text;
    switch (options_.output) {
      case Output::kTable:
        text = FormatText(r, names_);
        break;
      case Output::kJson:
        text = FormatJson(r, names_);
        break;
      case Output::kTsv:
        text = FormatTsv(r, names_);
        break;
    }
    std::fputs(text.c_str(), stdout);
  }

  const RecogniseOptions& options_;
  const CodeNames names_;
  std::mutex mutex_;
  std::vector<bool> done_;
  std::vector<std::vector<Recognition>> results_;
  std::size_t next_ = 0;
  int exitStatus_ = kExitRecognised;
};

// Starts from a copy of base, which carries the facts common to the image, and fills in one box.
// Failures are returned as records and not thrown, so one bad box does not stop the others.
Recognition RecogniseBox(RecognitionContext& context, const PageView& page,
                         const tools::GreyImage& image, const Recognition& base, const Box& box,
                         const RecogniseOptions& o) {
  Recognition r = base;
  r.box = box;
  r.haveBox = true;
  if (!BoxInside(box, image)) {
    // Six integers of up to 11 characters and 42 of fixed text make 108, so the message fits.
    char message[160];
    std::snprintf(message, sizeof message, "box %d,%d,%d,%d is empty or not inside the %dx%d image",
                  box.left, box.top, box.right, box.bottom, image.width, image.height);
    r.exitStatus = kExitBadBox;
    r.error = r.image + ": " + message;
    return r;
  }
  const idchar::Recognition answer = context.Recognise(
      page, CharBox{box.left, box.top, box.right, box.bottom}, Classes{o.first, o.last});
  switch (answer.status) {
    case RecognitionStatus::kRecognised:
      r.status = 1;
      r.exitStatus = kExitRecognised;
      break;
    // A rejection is an answer, not an error: no message is set, and the candidate slots below are
    // still filled.
    case RecognitionStatus::kNoContrast:
      r.exitStatus = kExitRejected;
      break;
    // Any other status is reported as an engine failure and returns before the candidates are
    // read.
    default:
      r.exitStatus = kExitNoEngine;
      r.error = r.image + ": " + RecognitionStatusName(answer.status);
      return r;
  }
  for (std::int32_t k = 0; k < classes::kReportedCandidates; ++k) {
    const RankedCandidate& c = answer.candidates[static_cast<std::size_t>(k)];
    // Slots past answer.count get fixed fillers: with a count of 3, slots 0 to 2 hold real
    // candidates and the rest hold 0xCCCC and 500.
    r.codes[k] = k < answer.count ? c.code : 0xCCCC;
    r.distances[k] = k < answer.count ? c.reportedDistance : 500;
  }
  // --top 5 with 3 candidates shows 3; a box that was not recognised shows none.
  r.shown = r.status == 1 ? std::min(o.top, answer.count) : 0;
  return r;
}

Recognition FailedImage(const std::string& name, int status, const std::string& error) {
  Recognition r;
  r.image = name;
  r.exitStatus = status;
  r.error = error;
  return r;
}

}  // namespace

// Gives one record per box in the order of o.boxes, or a single record for the ink box when there
// are none. Callers that pass a subset of boxes must therefore not pass an empty one.
std::vector<Recognition> RecogniseImage(RecognitionContext& context, const tools::GreyImage& image,
                                        const std::string& name, const RecogniseOptions& o) {
  Recognition base;
  base.image = name;
  base.width = image.width;
  base.height = image.height;
  base.field = o.field;
  base.first = o.first;
  base.last = o.last;
  // The last argument is the row stride, equal to the width because GreyImage stores its rows
  // without padding.
  const PageRows rows(image.pixels.data(), image.width, image.height, image.width);
  const PageView page = rows.view();
  std::vector<Recognition> results;
  if (o.boxes.empty()) {
    // A flat image has no ink: the whole image goes to the engine, which rejects it.
    Box box{0, 0, image.width, image.height};
    // Set before RecogniseBox copies base, so that the record carries it.
    base.inkBox = FindInkBox(image, &box);
    results.push_back(RecogniseBox(context, page, image, base, box, o));
    return results;
  }
  for (const Box& box : o.boxes)
    results.push_back(RecogniseBox(context, page, image, base, box, o));
  return results;
}

// The model is loaded once and shared by the contexts. Without it the run ends before any image is
// opened.
int RunRecognise(const RecogniseOptions& o) {
  std::string error;
  const std::string directory = tools::ChooseModelDirectory(o.modelDir);
  const std::shared_ptr<const RecognitionModel> model =
      tools::LoadModel(directory, kProgram, &error);
  if (!model) return Fatal(o, kExitNoEngine, "the model did not load: " + error);

  const std::int32_t threads = o.threads > 0 ? o.threads : tools::HardwareThreads();
  std::vector<std::unique_ptr<RecognitionContext>> contexts(static_cast<std::size_t>(threads));
  // Contexts are made on a worker's first use. Each worker touches only its own slot, so no lock
  // is needed, but worker numbers must stay below `threads`. Null means the context could not be
  // set up.
  auto contextOf = [&](std::int32_t worker) -> RecognitionContext* {
    std::unique_ptr<RecognitionContext>& c = contexts[static_cast<std::size_t>(worker)];
    if (!c) c.reset(new RecognitionContext(model));
    return c->ok() ? c.get() : nullptr;
  };
  // Without boxes each image still counts as one step: 3 images make 3 steps, and with 4 boxes
  // they make 12.
  const std::size_t boxesPerImage = std::max<std::size_t>(1, o.boxes.size());
  tools::ProgressMeter progress(
      "recognising", static_cast<std::int64_t>(o.images.size() * boxesPerImage), o.progressMode);
  OrderedPrinter printer(o, o.images.size());
  // Written before any worker starts, so it precedes all the rows.
  if (o.output == Output::kTsv && o.header) std::fputs(TsvHeader(o.top).c_str(), stdout);

  if (o.images.size() == 1 && o.boxes.size() > 1) {
    // One page, many boxes: decoded once, its boxes shared among the threads.
    const std::string& path = o.images[0];
    const std::string name = path == "-" ? std::string("-") : path;
    tools::GreyImage image;
    const tools::ImageReadResult read = tools::ReadGreyImage(path, &image, &error);
    if (read != tools::ImageReadResult::kRead) {
      printer.Done(0, {FailedImage(name, ExitOfRead(read), error)});
      return printer.exitStatus();
    }
    std::vector<Recognition> results(o.boxes.size());
    tools::ParallelChunks(threads, static_cast<std::int64_t>(o.boxes.size()), 16,
                          [&](std::int64_t begin, std::int64_t end, std::int32_t worker) {
                            // A copy of the options holding only this chunk's boxes, so
                            // RecogniseImage can be used unchanged.
                            RecogniseOptions part = o;
                            part.boxes.assign(o.boxes.begin() + begin, o.boxes.begin() + end);
                            RecognitionContext* context = contextOf(worker);
                            // Without a context the chunk yields one failure per box, so its
                            // length still matches its range.
                            std::vector<Recognition> got =
                                context ? RecogniseImage(*context, image, name, part)
                                        : std::vector<Recognition>(
                                              part.boxes.size(),
                                              FailedImage(name, kExitNoEngine, "out of memory"));
                            // Chunks cover separate ranges of results, so they write without a
                            // lock, and the records keep the order of the boxes.
                            std::move(got.begin(), got.end(), results.begin() + begin);
                            progress.Advance(end - begin);
                          });
    printer.Done(0, std::move(results));
  } else {
    // The lambda ignores the end of its range, so the chunk size has to stay 1; longer ranges
    // would skip images and leave the printer waiting for them.
    tools::ParallelChunks(threads, static_cast<std::int64_t>(o.images.size()), 1,
                          [&](std::int64_t index, std::int64_t, std::int32_t worker) {
                            const std::string& path = o.images[static_cast<std::size_t>(index)];
                            std::string why;
                            tools::GreyImage image;
                            const tools::ImageReadResult read =
                                tools::ReadGreyImage(path, &image, &why);
                            RecognitionContext* context = contextOf(worker);
                            std::vector<Recognition> results;
                            // A read failure is reported ahead of a missing context, so the record
                            // names the file's own problem.
                            if (read != tools::ImageReadResult::kRead) {
                              results.push_back(FailedImage(path, ExitOfRead(read), why));
                            } else if (context == nullptr) {
                              results.push_back(FailedImage(path, kExitNoEngine, "out of memory"));
                            } else {
                              results = RecogniseImage(*context, image, path, o);
                            }
                            printer.Done(static_cast<std::size_t>(index), std::move(results));
                            // Advances by the full share even for a failed image, so the count
                            // still reaches its total.
                            progress.Advance(static_cast<std::int64_t>(boxesPerImage));
                          });
  }
  progress.Finish();
  return printer.exitStatus();
}

CommandRun AddRecogniseCommand(CLI::App& program) {
  // The options hold raw pointers into this object, and the returned function shares its
  // ownership. The caller must keep that function until parsing is done.
  auto arguments = std::make_shared<RecogniseArguments>();
  CLI::App* command =
      program.add_subcommand("recognise", "recognise the characters in boxes of image files");
  command->description(
      "Recognises the character in boxes of image files and prints the best candidates: rank, "
      "character, its code-page bytes in hex (first byte first) and the distance (smaller is "
      "better). Colour is turned into grey. Each --box (and each line of --boxes) applies to "
      "every image; without a box, the box around the ink (Otsu threshold) of each image.");
  command->alias("recognize");
  AddRecogniseOptions(command, arguments.get());
  return [arguments]() {
    RecogniseOptions options;
    std::string error;
    if (!FinishRecogniseOptions(*arguments, &options, &error)) {
      // A failed check leaves options at its defaults, so the format is taken from the raw flag;
      // otherwise Fatal would not write its JSON line.
      options.output = arguments->json ? Output::kJson : Output::kTable;
      const int status = Fatal(options, kExitUsage, error);
      std::fprintf(stderr, "(see %s --help)\n", kProgram);
      return status;
    }
    return RunRecognise(options);
  };
}

}  // namespace cli
}  // namespace idchar
