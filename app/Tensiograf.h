#pragma once

// Runs the program: the application object titled "Tensiograf", the main
// window, then the About box (hidden), and the event loop until the main
// window closes. Returns the event loop's exit code.
int RunTensiograf(int& argc, char** argv);
