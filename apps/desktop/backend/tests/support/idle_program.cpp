// A program that does nothing until its standard input closes. Tests copy it under the game's
// file names and start it; when the test ends, even by a crash, the pipe closes and it exits.
#include <cstdio>

int main() {
    while (std::getchar() != EOF) {
    }
    return 0;
}
