/*
 * Loads a recognition model, asks it for its own check of its tables and reports the result as
 * text or as one JSON object. AddCheckModelCommand registers the options and returns a closure;
 * when that runs, it settles the directory and calls RunCheckModel, whose return value is the exit
 * status. A model that does not load ends the run before any check is made.
 */
#include "check_model_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "exit_status.h"
#include "idchar/recognition.hpp"
#include "json_output.h"
#include "model_directory.h"

namespace idchar {
namespace cli {
namespace {

// Copies the findings into an object whose keys are the output format, so renaming one changes
// what readers of --json see. nlohmann::json sorts object keys, so the order of assignment here
// does not show.
nlohmann::json CheckJson(const std::string& directory, const ModelCheck& c) {
  // Replacement of invalid bytes keeps the output valid JSON whatever the
  // directory's name.
  nlohmann::json out;
  out["directory"] = directory;
  out["non_finite_projection"] = c.nonFiniteProjection;
  out["non_finite_means"] = c.nonFiniteMeans;
  out["non_finite_weights"] = c.nonFiniteWeights;
  out["non_finite_constants"] = c.nonFiniteConstants;
  out["divisor_unusable"] = c.divisorUnusable;
  out["zero_projection_rows"] = c.zeroProjectionRows;
  out["zero_mean_rows"] = c.zeroMeanRows;
  out["zero_axis_rows"] = c.zeroAxisRows;
  out["zero_coefficient_rows"] = c.zeroCoefficientRows;
  out["non_finite_discriminants"] = c.nonFiniteDiscriminants;
  out["looks_trained"] = c.looksTrained;
  return out;
}

}  // namespace

int RunCheckModel(const std::string& directory, bool json) {
  // The files are checked first so that a missing one is named, as the
  // other commands name it.
  std::string error = tools::CheckModelFiles(directory);
  ModelLoad load;
  // Load runs only when the file check found nothing; otherwise load.model stays null and the
  // first error is the one reported below.
  if (error.empty()) {
    load = RecognitionModel::Load(directory);
    error = load.error;
  }
  // The message goes to stderr in both modes, and --json adds an object on stdout, so stdout holds
  // JSON on failure too.
  if (!load.model) {
    std::fprintf(stderr, "idchar check-model: %s\n", error.c_str());
    if (json) {
      nlohmann::json failed = tools::ErrorJson(kExitNoEngine, error);
      failed["directory"] = directory;
      std::fputs(tools::JsonLine(failed).c_str(), stdout);
    }
    return kExitNoEngine;
  }
  const ModelCheck& check = load.model->Check();
  if (json) {
    std::fputs(tools::JsonLine(CheckJson(directory, check)).c_str(), stdout);
  } else {
    std::printf(
        "%s: %s\n", directory.c_str(),
        check.looksTrained ? "looks like a trained model" : "does not look like a trained model");
    // Findings are printed whatever the verdict.
    for (const std::string& finding : check.Findings()) std::printf("  %s\n", finding.c_str());
  }
  return check.looksTrained ? kExitRecognised : kExitRejected;
}

CommandRun AddCheckModelCommand(CLI::App& program) {
  struct Arguments {
    std::string directory;
    bool json = false;
  };
  // The options write into this object during parsing and the closure reads it afterwards. The
  // closure shares ownership, so the returned CommandRun must be kept until the command has run.
  auto arguments = std::make_shared<Arguments>();
  CLI::App* command = program.add_subcommand(
      "check-model", "say whether a model directory's chinese.lib looks trained");
  command
      ->add_option("DIR", arguments->directory,
                   "model directory (default: as for recognise: $IDCHAR_MODEL_DIR, else the "
                   "program's own, else the installed data)")
      ->type_name("");
  command->add_flag("--json", arguments->json, "one JSON object on stdout");
  command->footer(
      "A damaged model still loads (the format allows any values); this checks its\n"
      "tables for values that are not finite, an unusable divisor, all-zero rows and\n"
      "classes whose discriminant cannot be finite.\n"
      "Exit status: 0 looks trained, 1 does not look trained, 2 usage, 6 the data\n"
      "files did not load.");
  return [arguments]() {
    return RunCheckModel(tools::ChooseModelDirectory(arguments->directory), arguments->json);
  };
}

}  // namespace cli
}  // namespace idchar
