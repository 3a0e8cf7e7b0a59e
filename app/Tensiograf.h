#pragma once

// Runs the program: the application object titled "Tensiograf", the main
// window, then the About box (hidden), and the event loop until the main
// window closes. Returns the event loop's exit code. Options other than Qt's
// own window options run the command line instead (--help, --version, the
// logger with --record; see CommandLine.h), with no window and no display;
// simulated tells its help that the port is the demo's simulated one.
int RunTensiograf(int& argc, char** argv, bool simulated = false);
