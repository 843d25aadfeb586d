#pragma once

#include "sorting/native_text.h"

// The terminal facts the command-line program's output needs, and the
// look at an origin before a run.
namespace quillow::cli {

// 0 when folder can be opened for listing, else the error code.
int folder_open_error(const sorting::NativeString& folder);

// Whether standard error is a terminal, and its width in columns.
bool stderr_is_terminal();
int terminal_columns();

} // namespace quillow::cli
