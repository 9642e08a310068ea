// Corvane's entry point.
#include "game/game.h"

int main() {
    return game::RunGame();
}
