#pragma once

namespace veldrane {

// Starts the application: assembles the shell with its plugins, the application state and the
// command dispatcher, builds the configuration on a start-up thread, builds the window and runs
// the event loop until the window closes. Never returns: the process ends with the loop's exit
// code, or with exit code 1 when the application cannot be built.
[[noreturn]] void run(int argc, char** argv);

// The executable's entry point.
int app_main(int argc, char** argv);

}  // namespace veldrane
