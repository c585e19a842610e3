// `idchar read-line` and `idchar read-card`: fields of a card photograph
// through the reader (src/read). Each is a whole command: argc/argv as the
// program gets them after the command name is taken as argv[0].
#pragma once

namespace idchar {
namespace cli {

int ReadLineMain(int argc, char** argv);
int ReadCardMain(int argc, char** argv);

// Exit statuses of the read commands.
constexpr int kReadExitNothing = 1;  // read-line: no character in the box; read-card: no card found
constexpr int kReadExitUsage = 2;    // options, box syntax, unknown field
constexpr int kReadExitOpen = 3;     // the image file cannot be opened
constexpr int kReadExitDecode = 4;   // the image cannot be decoded
constexpr int kReadExitBox = 5;      // the box is empty or not inside the image
constexpr int kReadExitEngine = 6;   // the model did not load

}  // namespace cli
}  // namespace idchar
