#pragma once

namespace quillow {

// The end of main(), once the event loop has ended and the main window is
// gone, while the application object still exists. Where the rest of the
// process's teardown could keep the program alive, it ends the process at
// once with `code`; otherwise it gives `code` back for main() to return.
int end_program(int code);

} // namespace quillow
