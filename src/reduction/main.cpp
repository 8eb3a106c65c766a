// komavil CODE: the console reduction program that the front end's Run command starts.
#include "jobfile/safe_file.h"
#include "reduction/reduction.h"

#include <iostream>

int main(int argc, char** argv) {
    komavil::ignore_file_size_signal();
    // Progress lines go out as they come: the front end shows them while the run goes on.
    std::cout << std::unitbuf;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return komavil::reduction::run(args, std::cout, std::cerr);
}
