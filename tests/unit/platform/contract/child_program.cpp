// A child for the process contract, the same on every system:
//   args A B ...   prints each argument as [A][B]... (UTF-8)
//   exit N         exits with N
//   env NAME       prints the variable's value, or "(unset)"
//   stderr TEXT    writes TEXT to the error output
//   stdin          prints how many bytes its input held
//   sleep          waits a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        // Read as the program reads its own: UTF-8 from the wide command line on Windows.
        std::vector<std::string> arguments = dropvane::platform::command_line_arguments(argc, argv);
        for (std::size_t i = 1; i < arguments.size(); ++i) std::cout << '[' << arguments[i] << ']';
    } else if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    } else if (mode == "env" && argc > 2) {
        const char* value = std::getenv(argv[2]);
        std::cout << (value ? value : "(unset)");
    } else if (mode == "stderr" && argc > 2) {
        std::cerr << argv[2];
    } else if (mode == "stdin") {
        std::string input((std::istreambuf_iterator<char>(std::cin)), {});
        std::cout << input.size();
    } else if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else {
        return 100;
    }
    return 0;
}
