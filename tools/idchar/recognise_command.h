// `idchar recognise`: character boxes of image files through the engine,
// many images and many boxes per run, every core.
#pragma once

#include <vector>

#include "idchar/recognition.hpp"
#include "image_input.h"
#include "recognise_options.h"
#include "result_format.h"

namespace idchar {
namespace cli {

// Every box of `o.boxes` (or the ink box) of one decoded image, with one
// recognition context. `name` is what the results call the image.
std::vector<Recognition> RecogniseImage(RecognitionContext& context, const tools::GreyImage& image,
                                        const std::string& name, const RecogniseOptions& o);

// The run behind the command: returns the exit status.
int RunRecognise(const RecogniseOptions& o);

}  // namespace cli
}  // namespace idchar
