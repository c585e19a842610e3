// idchar-cards: render synthetic cards, or evaluate the reader on them.
#pragma once

namespace idchar {
namespace cards {

int CardsMain(int argc, char** argv);      // idchar-cards render|eval ...
int EvalCardsMain(int argc, char** argv);  // idchar eval-cards ...

}  // namespace cards
}  // namespace idchar
