// Starts one child the way the program starts the Steam helper (start_child_process), writes the
// child's pid on standard output, then waits for a line on standard input: "end" ends the
// process the way the program's fast exit does (end_tracked_children, then _Exit), anything else
// or the end of input leaves by returning, and a SIGKILL from the test ends it without a word.
#include "platform/child_process.hpp"
#include "runtime/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace vextral::desktop;
    if (argc < 2) {
        return 2;
    }
    Runtime runtime;
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    auto child = platform::start_child_process(runtime.task_executor(), argv[1], arguments);
    if (!child) {
        std::cout << "error " << child.error().message() << std::endl;
        return 1;
    }
    std::cout << (*child)->pid() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    if (line == "end") {
        platform::end_tracked_children();
        std::_Exit(0);
    }
    return 0;
}
