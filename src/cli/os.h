#pragma once

// The terminal facts the command-line program's output needs.
namespace quillow::cli {

// Whether standard error is a terminal, and its width in columns.
bool stderr_is_terminal();
int terminal_columns();

} // namespace quillow::cli
