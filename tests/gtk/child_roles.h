// Parts of tests that run in a child process of the test program.
#pragma once

#include <string>
#include <vector>

namespace gtktest {

// Prints its findings as one JSON object on standard output; returns the
// process exit code (0 when the role ran).
int run_child_role(const std::string& role, const std::vector<std::string>& args);

// The roles of boundary_test.cpp: one page in the installer's window, and a
// file dragged onto it.
int boundary_page(const std::vector<std::string>& args);
int boundary_drop(const std::vector<std::string>& args);

}  // namespace gtktest
