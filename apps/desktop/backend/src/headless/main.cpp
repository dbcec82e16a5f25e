#include "headless/headless_driver.hpp"

#include <cstdio>

int main() {
  return vextral::desktop::run_headless_driver(vextral::desktop::Environment::from_process(), stdin, stdout);
}
